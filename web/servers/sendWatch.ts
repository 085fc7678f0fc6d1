// Channel messages sent and not come back yet. The service answers a send only by broadcasting the
// stored message, so each send waits for its own echo; one that has not come back within the bound
// is lost as far as the user can tell (a half-open link swallows it without a word), and an echo
// that comes later still settles it.
import { sameId, toId } from '../core/ids';

/**
 * How long a sent message may take to come back before it is reported. A live link echoes within
 * a second even under load; a dead link that the client has not noticed yet takes about 45 s to
 * be dropped by the connection's own ping, far too long for the user to believe the message went.
 */
export const SEND_ECHO_BOUND_MS = 10_000;

export interface SentMessage {
  channelId: number;
  body: string;
  /** The bound passed without its echo. */
  lost: boolean;
}

/** A message as it came back, or as a history load found it. */
export interface EchoCandidate {
  id: unknown;
  channel_id: unknown;
  body: unknown;
  author_user_id: unknown;
}

export interface SendWatchOptions {
  /** Called when a sent message's bound passes without its echo. */
  onLost: (sent: SentMessage) => void;
  /** Called when a message already reported as lost comes back after all. */
  onLateEcho: (sent: SentMessage) => void;
  boundMs?: number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export interface SendWatch {
  /**
   * A message handed to the connection. Its bound starts now when `started` (the default), else at
   * `connected`. Only a message with an id above `afterId` (the newest the channel showed when it was
   * sent; ids rise as messages are stored) can be its echo. With `afterId` null (the channel's
   * messages were not known) only a live echo can settle it: any equal text a history holds may be
   * an older message. A text already reported takes over the oldest of its reports.
   */
  sent(channelId: number, body: string, options?: { started?: boolean; afterId?: number | null }): void;
  /** The connection is up: the bounds of messages that waited in its send queue start. */
  connected(): void;
  /**
   * A message of `userId` arrived as a live `new-message`, or was found in a history load: settles
   * the oldest matching send. Answers whether one matched.
   */
  echoed(message: EchoCandidate, userId: number, from: 'live' | 'history'): boolean;
  /** The messages reported and not come back, oldest first. */
  lost(): SentMessage[];
  /** Stops every bound still running; nothing is reported afterwards. */
  dispose(): void;
}

interface Entry {
  sent: SentMessage;
  timer: unknown;
  started: boolean;
  afterId: number | null;
}

export function createSendWatch(o: SendWatchOptions): SendWatch {
  const boundMs = o.boundMs ?? SEND_ECHO_BOUND_MS;
  const setTimer = o.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = o.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let entries: Entry[] = [];
  // Messages that settled a send: the same message seen again (echo and reload) settles no other.
  const settledBy = new Set<number>();

  function start(entry: Entry): void {
    entry.started = true;
    entry.timer = setTimer(() => {
      entry.timer = null;
      entry.sent.lost = true;
      o.onLost(entry.sent);
    }, boundMs);
  }

  const matches = (e: Entry, channelId: number, body: string) => e.sent.channelId === channelId && e.sent.body === body;

  return {
    sent(channelId, body, { started = true, afterId = 0 } = {}) {
      const entry: Entry = { sent: { channelId, body, lost: false }, timer: null, started: false, afterId };
      // Sending a reported text again takes over its oldest report, in that report's place: one send
      // settles one report, and its echo is the first one matched, ahead of an equal report left.
      const reported = entries.findIndex((e) => e.sent.lost && matches(e, channelId, body));
      if (reported >= 0) entries[reported] = entry;
      else entries.push(entry);
      if (started) start(entry);
    },
    connected() {
      for (const entry of entries) if (!entry.started) start(entry);
    },
    echoed(message, userId, from) {
      const id = toId(message.id);
      const channelId = toId(message.channel_id);
      const body = message.body;
      if (id === null || settledBy.has(id) || channelId === null || !sameId(message.author_user_id, userId)) return false;
      if (typeof body !== 'string') return false;
      // Echoes come back in the order of the sends: the oldest matching send is the one settled.
      const entry = entries.find(
        (e) => (e.afterId === null ? from === 'live' : id > e.afterId) && matches(e, channelId, body),
      );
      if (!entry) return false;
      settledBy.add(id);
      entries = entries.filter((e) => e !== entry);
      if (entry.timer !== null) clearTimer(entry.timer);
      if (entry.sent.lost) o.onLateEcho(entry.sent);
      return true;
    },
    lost: () => entries.filter((e) => e.sent.lost).map((e) => e.sent),
    dispose() {
      for (const entry of entries) if (entry.timer !== null) clearTimer(entry.timer);
      entries = [];
    },
  };
}
