// What each received event does to the shell state. Every handler reads a validated payload,
// replaces lists instead of changing them, and reaches the voice engine only through
// getVoiceRtc; a missing engine or a missing engine operation is skipped.
import type { Ref } from 'vue';
import type { Socket } from 'socket.io-client';
import type { Channel, ChannelMessage, ScreenSharer, VoicePeer } from '../core/apiTypes';
import type { VoiceOccupancy } from '../core/shellState';
import { soundUrls } from '../core/soundUrls';
import {
  numeric,
  readChannelOccupancy,
  readNewMessage,
  readOccupancySnapshot,
  readPeerJoined,
  readPeerLeft,
  readShareBroadcast,
  readShareEnded,
  readVoiceJoined,
  readWatchStart,
} from './payloads';

type ReadRef<T> = Readonly<Ref<T>>;

/** The engine operations the routing uses; any of them may be missing. */
export interface VoiceEngineSeam {
  startAsJoiner?: (socket: Socket, channelId: number, peers: VoicePeer[]) => Promise<unknown> | unknown;
  isMicMuted?: () => boolean;
  dispose?: () => Promise<unknown> | unknown;
  removePeer?: (userId: number) => unknown;
  unwatchRemoteScreen?: (userId: number) => unknown;
  ensureScreenShareForNewPeer?: (socket: Socket, channelId: number, userId: number) => Promise<unknown> | unknown;
}

/** The four notification cues. */
export interface RealtimeSounds {
  playJoinSound: () => void;
  playLeaveSound: () => void;
  playScreenShareAvailableSound: () => void;
  playStartedWatchingSound: () => void;
}

export interface RealtimeEmit {
  (event: 'sign-out'): void;
}

/** Shell state handed to the routing by key, and the seams to the other owners. */
export interface RealtimeContext {
  emit: RealtimeEmit;
  accountUserId: ReadRef<number>;
  selectedTextChannelId: ReadRef<number | null>;
  joinedVoiceChannelId: Ref<number | null>;
  contextServerId: ReadRef<number | null>;
  voiceChannelOccupancy: Ref<VoiceOccupancy>;
  channels: ReadRef<Channel[]>;
  voicePeers: Ref<VoicePeer[]>;
  activeScreenSharers: Ref<ScreenSharer[]>;
  watchingScreenUserIds: Ref<number[]>;
  voiceJoinError: Ref<string>;
  micMuted: Ref<boolean>;
  selectedVoiceChannelId: Ref<number | null>;
  messages: Ref<ChannelMessage[]>;
  getVoiceRtc: () => VoiceEngineSeam | null;
  isScreenSharing: ReadRef<boolean>;
  /** The chat's handler of a live message; without it the routing appends by the same rule. */
  onNewMessage?: (message: ChannelMessage) => void;
  /** The voice cues; each missing one plays the asset directly. */
  sounds?: Partial<RealtimeSounds>;
  /** The voice controller's handlers; each one given takes over that voice event. */
  voiceEvents?: Partial<Record<string, (payload: unknown) => unknown>>;
  /** The shared renewal of the service client; answers the renewal or null. */
  renewSession?: () => Promise<{ token?: unknown } | null | undefined>;
  /** Whether a stored refresh token remains (a renewal that could not reach the service keeps it). */
  hasStoredSignIn?: () => boolean;
}

export const VOICE_JOIN_REFUSED_TEXT = 'Não foi possível entrar neste canal de voz.';

function playAsset(url: string): void {
  try {
    const audio = new Audio(url);
    const started = audio.play() as Promise<void> | undefined;
    started?.catch(() => undefined);
  } catch {
    // A cue that cannot play is skipped.
  }
}

const defaultSounds: RealtimeSounds = {
  playJoinSound: () => playAsset(soundUrls.joinChannel),
  playLeaveSound: () => playAsset(soundUrls.leaveChannel),
  playScreenShareAvailableSound: () => playAsset(soundUrls.screenshareAvailable),
  playStartedWatchingSound: () => playAsset(soundUrls.startedWatchingYourScreenshare),
};

function cue(ctx: RealtimeContext, name: keyof RealtimeSounds): void {
  try {
    (ctx.sounds?.[name] ?? defaultSounds[name])();
  } catch {
    // Sounds never stop an event.
  }
}

/** Calls one engine operation when the engine and the operation exist; a failure is swallowed. */
async function engineCall<K extends keyof VoiceEngineSeam>(
  ctx: RealtimeContext,
  op: K,
  ...args: Parameters<NonNullable<VoiceEngineSeam[K]>>
): Promise<boolean> {
  const engine = ctx.getVoiceRtc();
  const fn = engine?.[op] as ((...a: unknown[]) => unknown) | undefined;
  if (typeof fn !== 'function') return false;
  try {
    await fn.apply(engine, args);
    return true;
  } catch {
    return false;
  }
}

const channelName = (ctx: RealtimeContext, channelId: number | null): string =>
  (channelId == null ? undefined : ctx.channels.value.find((c) => numeric(c.id) === channelId)?.name) ?? '?';

const isJoined = (ctx: RealtimeContext, channelId: number): boolean =>
  ctx.joinedVoiceChannelId.value != null && numeric(ctx.joinedVoiceChannelId.value) === channelId;

/**
 * Live messages arriving within this window are applied together: a burst then costs one
 * re-render of the chat per window instead of one per message.
 */
export const LIVE_MESSAGE_BATCH_MS = 16;

function appendLiveMessage(ctx: RealtimeContext, message: ChannelMessage): void {
  if (ctx.onNewMessage) {
    ctx.onNewMessage(message);
    return;
  }
  const open = ctx.selectedTextChannelId.value;
  if (open == null || numeric(open) !== message.channel_id) return;
  if (ctx.messages.value.some((m) => numeric(m.id) === message.id)) return;
  ctx.messages.value.push(message);
}

/** The handler of every routed event, by event name, in the order they are registered. */
export function createRoutes(socket: Socket, ctx: RealtimeContext): Record<string, (payload: unknown) => unknown> {
  let pendingMessages: ChannelMessage[] = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  // Applied in arrival order, each against the channel open at that moment.
  const flushMessages = () => {
    flushTimer = null;
    const batch = pendingMessages;
    pendingMessages = [];
    for (const message of batch) {
      try {
        appendLiveMessage(ctx, message);
      } catch {
        // One bad message does not hold back the others.
      }
    }
  };

  const routes: Record<string, (payload: unknown) => unknown> = {
    'voice-channel-occupancy'(p) {
      const o = readChannelOccupancy(p);
      if (!o) return;
      ctx.voiceChannelOccupancy.value = { ...ctx.voiceChannelOccupancy.value, [o.channelId]: o.count };
    },

    'voice-occupancy-snapshot'(p) {
      const snap = readOccupancySnapshot(p);
      const context = ctx.contextServerId.value;
      if (!snap || context == null || numeric(context) !== snap.serverId) return;
      ctx.voiceChannelOccupancy.value = snap.counts;
    },

    async 'voice-joined'(p) {
      const j = readVoiceJoined(p);
      if (!j) return;
      ctx.joinedVoiceChannelId.value = j.channelId;
      ctx.voicePeers.value = j.peers;
      ctx.activeScreenSharers.value = j.activeScreenSharers;
      ctx.watchingScreenUserIds.value = [];
      ctx.voiceJoinError.value = '';
      cue(ctx, 'playJoinSound');
      console.log('[voice] entrou no canal de voz', { channelId: j.channelId, name: channelName(ctx, j.channelId) });
      const engine = ctx.getVoiceRtc();
      if (!engine) {
        ctx.micMuted.value = false;
        return;
      }
      if (await engineCall(ctx, 'startAsJoiner', socket, j.channelId, j.peers)) {
        try {
          ctx.micMuted.value = Boolean(ctx.getVoiceRtc()?.isMicMuted?.());
        } catch {
          // The mute state stays as it was.
        }
      }
    },

    async 'voice-join-failed'() {
      const selected = ctx.selectedVoiceChannelId.value;
      console.log('[voice] falha ao entrar no canal de voz (servidor recusou)', {
        channelId: selected,
        name: channelName(ctx, selected == null ? null : numeric(selected)),
      });
      await engineCall(ctx, 'dispose');
      ctx.voiceJoinError.value = VOICE_JOIN_REFUSED_TEXT;
      ctx.joinedVoiceChannelId.value = null;
      ctx.voicePeers.value = [];
      ctx.activeScreenSharers.value = [];
      ctx.watchingScreenUserIds.value = [];
      ctx.selectedVoiceChannelId.value = null;
      ctx.micMuted.value = false;
    },

    'voice-screenshare-broadcast'(p) {
      const b = readShareBroadcast(p);
      if (!b || !isJoined(ctx, b.channelId)) return;
      if (b.sharer.userId === numeric(ctx.accountUserId.value)) return;
      if (ctx.activeScreenSharers.value.some((s) => numeric(s.userId) === b.sharer.userId)) return;
      ctx.activeScreenSharers.value = [...ctx.activeScreenSharers.value, b.sharer];
      cue(ctx, 'playScreenShareAvailableSound');
    },

    'voice-screenshare-watch-start'(p) {
      const w = readWatchStart(p);
      if (!w || !isJoined(ctx, w.channelId)) return;
      cue(ctx, 'playStartedWatchingSound');
    },

    'voice-screenshare-ended'(p) {
      const e = readShareEnded(p);
      if (!e || !isJoined(ctx, e.channelId)) return;
      ctx.activeScreenSharers.value = ctx.activeScreenSharers.value.filter((s) => numeric(s.userId) !== e.sharerUserId);
      void engineCall(ctx, 'unwatchRemoteScreen', e.sharerUserId);
      ctx.watchingScreenUserIds.value = ctx.watchingScreenUserIds.value.filter((id) => numeric(id) !== e.sharerUserId);
    },

    'voice-peer-joined'(p) {
      const j = readPeerJoined(p);
      if (!j || !isJoined(ctx, j.channelId)) return;
      if (ctx.voicePeers.value.some((peer) => numeric(peer.userId) === j.peer.userId)) return;
      ctx.voicePeers.value = [...ctx.voicePeers.value, j.peer];
      cue(ctx, 'playJoinSound');
      if (ctx.isScreenSharing.value) void engineCall(ctx, 'ensureScreenShareForNewPeer', socket, j.channelId, j.peer.userId);
    },

    'voice-peer-left'(p) {
      const l = readPeerLeft(p);
      if (!l || !isJoined(ctx, l.channelId)) return;
      void engineCall(ctx, 'removePeer', l.userId);
      ctx.voicePeers.value = ctx.voicePeers.value.filter((peer) => numeric(peer.userId) !== l.userId);
      cue(ctx, 'playLeaveSound');
    },

    'new-message'(p) {
      const message = readNewMessage(p);
      if (!message) return;
      pendingMessages.push(message);
      if (flushTimer === null) flushTimer = setTimeout(flushMessages, LIVE_MESSAGE_BATCH_MS);
    },
  };
  for (const [event, handler] of Object.entries(ctx.voiceEvents ?? {})) {
    if (handler && event in routes && event !== 'new-message') routes[event] = handler;
  }
  return routes;
}
