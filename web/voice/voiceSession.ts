// The call controller: joins and leaves voice channels over the realtime connection, keeps the
// call's state in the shell state, drives the voice engine, and applies the routed voice events.
import type { ComputedRef, Ref, ShallowRef } from 'vue';
import type { Socket } from 'socket.io-client';
import { invokeShell } from '../core/invokeShell';
import type { Channel, ChannelMessage, ScreenSharer, VoicePeer } from '../core/apiTypes';
import type { VoiceOccupancy } from '../core/shellState';
import type { VoiceRtc } from './voiceRtc';
import {
  readChannelOccupancy,
  readOccupancySnapshot,
  readPeerJoined,
  readPeerLeft,
  readShareBroadcast,
  readShareEnded,
  readVoiceJoined,
  readWatchStart,
} from '../realtime/payloads';
import { toId } from '../core/ids';
import type { VoiceEventHandlers, VoiceEventName, VoiceRejoin, VoiceRouting } from '../realtime/routing';
import { occupancyCount } from './occupancy';
import { playJoinSound, playLeaveSound, playScreenShareAvailableSound, playStartedWatchingSound } from './sounds';

type Readable<T> = Ref<T> | ComputedRef<T>;

export interface VoiceSessionDeps {
  channels: Ref<Channel[]>;
  socket: ShallowRef<Socket | null>;
  joinedVoiceChannelId: Ref<number | null>;
  voicePeers: Ref<VoicePeer[]>;
  voiceJoinError: Ref<string>;
  selectedVoiceChannelId: Ref<number | null>;
  selectedTextChannelId: Ref<number | null>;
  messages: Ref<ChannelMessage[]>;
  isScreenSharing: Ref<boolean>;
  activeScreenSharers: Ref<ScreenSharer[]>;
  watchingScreenUserIds: Ref<number[]>;
  micMuted: Ref<boolean>;
  voiceChannelOccupancy: Ref<VoiceOccupancy>;
  otherScreenSharers: ComputedRef<ScreenSharer[]>;
  getVoiceRtc: () => VoiceRtc | null;
  closeServerSettings: () => void;
  /** The signed-in user's id (0 when unknown); a broadcast of the user's own share is ignored. */
  accountUserId?: Readable<number>;
  /** The server whose occupancy is shown; snapshots of other servers are ignored. */
  contextServerId?: Readable<number | null>;
}

export const MIC_ERROR_TEXT = 'Não foi possível usar o microfone. Verifica as permissões do browser.';
export const SCREEN_ERROR_TEXT = 'Não foi possível partilhar o ecrã. Verifica as permissões do browser.';
export const JOIN_FAILED_TEXT = 'Não foi possível entrar neste canal de voz.';

export type TrayMode = 'default' | 'voice' | 'muted';

/** The tray state for the call: "default" without a call, else "muted" or "voice". */
export function trayModeFor(joinedVoiceChannelId: number | null, micMuted: boolean): TrayMode {
  if (joinedVoiceChannelId == null) return 'default';
  return micMuted ? 'muted' : 'voice';
}

/** Sends the tray state to the host; every failure is ignored. */
export async function syncTrayIconState(joinedVoiceChannelId: number | null, micMuted: boolean): Promise<void> {
  try {
    await invokeShell('set_tray_icon_state', { mode: trayModeFor(joinedVoiceChannelId, micMuted) });
  } catch {
    // No host, or the host refused: nothing to tell.
  }
}

/** A random id for one client instance. */
function newInstanceId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export function createVoiceSession(d: VoiceSessionDeps) {
  // Bumped whenever a call begins or ends; an engine step that finishes under another value
  // belongs to a call that is over and must not touch the state.
  let callEpoch = 0;
  // Bumped only when the user's call ends (a re-join after a reconnect is the same call): a
  // share started or stopped before that belongs to the call that is over.
  let leaveEpoch = 0;
  let detached = false;
  // The join sent and not answered yet. Only a leave, another join or a server switch (which
  // leaves) ends it; opening a text channel or Friends does not.
  let pendingJoin: number | null = null;
  // That join waits in the client's send buffer (clicked while the connection was down): the
  // client sends it on the next connect by itself.
  let pendingJoinBuffered = false;
  // Named on every join, so that the service hands a re-join back only a call this instance
  // holds, not one the user has since taken from another instance.
  const instance = newInstanceId();
  // The connection sent a re-join and has had no join answer since (answers come in order);
  // a click in that time sends a join whose own answer follows, so a refusal of the re-join is stale.
  let rejoinUnanswered = false;
  let clickedSinceRejoin = false;
  // Clicks on voice rows and leaves run one after the other (one that finds none under way
  // starts at once); a click that is no longer the last one sends no join.
  let voiceOps: Promise<void> | null = null;
  let lastClick = 0;
  const serially = (step: () => Promise<void>): Promise<void> => {
    const run = voiceOps ? voiceOps.then(step) : step();
    const tail = run.catch(() => undefined);
    voiceOps = tail;
    void tail.then(() => {
      if (voiceOps === tail) voiceOps = null;
    });
    return run;
  };

  const emit = (event: string, payload: Record<string, unknown>): void => {
    d.socket.value?.emit(event, payload);
  };
  const channelName = (channelId: number | null): string =>
    (channelId == null ? undefined : d.channels.value.find((c) => c.id === channelId)?.name) ?? '?';
  const isJoined = (channelId: number | null): boolean =>
    channelId !== null && d.joinedVoiceChannelId.value !== null && channelId === d.joinedVoiceChannelId.value;

  function resetCallState(): void {
    d.joinedVoiceChannelId.value = null;
    d.voicePeers.value = [];
    d.voiceJoinError.value = '';
    d.selectedVoiceChannelId.value = null;
    d.isScreenSharing.value = false;
    d.activeScreenSharers.value = [];
    d.watchingScreenUserIds.value = [];
    d.micMuted.value = false;
  }

  function requestVoiceOccupancySnapshot(serverId: unknown): void {
    const id = Number(serverId);
    if (Number.isInteger(id) && id >= 1 && d.socket.value) emit('voice-occupancy-request', { serverId: id });
  }

  function voiceOccupancyForChannel(channelId: unknown): number {
    return occupancyCount(d.voiceChannelOccupancy.value, channelId);
  }

  function leaveVoiceSession(): Promise<void> {
    lastClick++;
    return serially(leaveNow);
  }

  async function leaveNow(): Promise<void> {
    callEpoch++;
    leaveEpoch++;
    pendingJoin = null;
    const joined = d.joinedVoiceChannelId.value;
    // The call is over from this moment: a re-join answer for it that lands while the engine
    // lets go is stale and starts nothing.
    d.joinedVoiceChannelId.value = null;
    d.selectedVoiceChannelId.value = null;
    if (joined != null) {
      console.log('[voice] saiu do canal de voz', { channelId: joined, name: channelName(joined) });
      playLeaveSound();
      if (d.isScreenSharing.value) emit('voice-screenshare-stop', { channelId: joined });
    }
    try {
      await d.getVoiceRtc()?.dispose();
    } catch {
      // The engine drops its media either way.
    }
    if (joined != null) emit('leave-voice', { channelId: joined });
    resetCallState();
  }

  /**
   * The shell is going away: from now on no routed event starts or changes a call and no join
   * goes out. The shell itself disposes the engine.
   */
  function detach(): void {
    detached = true;
    callEpoch++;
    leaveEpoch++;
  }

  function toggleMic(): void {
    const rtc = d.getVoiceRtc();
    if (!rtc) return;
    d.micMuted.value = !d.micMuted.value;
    rtc.setMicMuted(d.micMuted.value);
  }

  function isWatchingScreen(userId: unknown): boolean {
    return d.watchingScreenUserIds.value.includes(userId as number);
  }

  function toggleWatchSharer(userId: unknown): void {
    const rtc = d.getVoiceRtc();
    if (!rtc || !d.socket.value) return;
    const id = Number(userId);
    if (d.watchingScreenUserIds.value.includes(id)) {
      rtc.unwatchRemoteScreen(id);
      d.watchingScreenUserIds.value = d.watchingScreenUserIds.value.filter((x) => x !== id);
      return;
    }
    rtc.watchRemoteScreen(id);
    if (!d.watchingScreenUserIds.value.includes(id)) d.watchingScreenUserIds.value = [...d.watchingScreenUserIds.value, id];
    emit('voice-screenshare-watch-start', { channelId: d.joinedVoiceChannelId.value, sharerUserId: id });
  }

  async function toggleScreenShare(start: boolean): Promise<void> {
    const socket = d.socket.value;
    const channelId = d.joinedVoiceChannelId.value;
    const rtc = d.getVoiceRtc();
    if (!socket || channelId == null || !rtc) return;
    const epoch = leaveEpoch;
    if (start) {
      d.voiceJoinError.value = '';
      try {
        await rtc.startScreenShare(socket, channelId);
      } catch {
        if (epoch === leaveEpoch) d.isScreenSharing.value = false;
        return;
      }
      if (epoch !== leaveEpoch) {
        // The call ended while the picker was open: drop the capture, announce nothing.
        await rtc.stopScreenShare(d.socket.value ?? socket, d.joinedVoiceChannelId.value ?? channelId).catch(() => {});
        return;
      }
      d.isScreenSharing.value = true;
      emit('voice-screenshare-start', { channelId });
      return;
    }
    try {
      await rtc.stopScreenShare(socket, channelId);
      if (epoch === leaveEpoch) emit('voice-screenshare-stop', { channelId });
    } finally {
      if (epoch === leaveEpoch) d.isScreenSharing.value = false;
    }
  }

  function selectVoiceChannel(channelId: number): Promise<void> {
    const click = ++lastClick;
    d.closeServerSettings();
    return serially(async () => {
      await leaveNow();
      if (detached || click !== lastClick) return;
      d.voiceJoinError.value = '';
      d.selectedVoiceChannelId.value = channelId;
      d.selectedTextChannelId.value = null;
      d.messages.value = [];
      pendingJoin = channelId;
      pendingJoinBuffered = d.socket.value?.connected === false;
      if (rejoinUnanswered) clickedSinceRejoin = true;
      emit('join-voice', { channelId, instance });
    });
  }

  /** The voice channel to join again on a new connection: the call's, or a join not answered yet. */
  function rejoinChannel(): number | null {
    if (detached) return null;
    if (d.joinedVoiceChannelId.value != null) return d.joinedVoiceChannelId.value;
    if (pendingJoinBuffered) {
      // Flushed from the buffer on this connect; a later connect sends it again.
      pendingJoinBuffered = false;
      return null;
    }
    return pendingJoin;
  }

  /** The join a new connection sends by itself, marked as a re-join. */
  function rejoinVoice(): VoiceRejoin | null {
    const channelId = rejoinChannel();
    rejoinUnanswered = channelId !== null;
    clickedSinceRejoin = false;
    return channelId === null ? null : { channelId, instance, rejoin: true };
  }

  /** Called on each join answer; true when it is the refusal of a re-join a click has replaced. */
  function answerReplacedRejoin(refusal: Record<string, unknown> | null): boolean {
    const replaced = rejoinUnanswered && clickedSinceRejoin && refusal?.rejoin === true;
    rejoinUnanswered = false;
    clickedSinceRejoin = false;
    return replaced;
  }

  function isPeerSharingScreen(userId: unknown): boolean {
    return d.otherScreenSharers.value.some((s) => s.userId === userId);
  }

  // Routed voice events; each reads its payload with the realtime readers and ignores what fails them.

  async function onVoiceJoined(p: unknown): Promise<void> {
    const j = readVoiceJoined(p);
    if (!j) return;
    const { channelId, peers } = j;
    answerReplacedRejoin(null);
    if (channelId !== pendingJoin && channelId !== d.joinedVoiceChannelId.value) {
      // The answer to a join the user has since left or replaced: leave that call at once.
      emit('leave-voice', { channelId });
      return;
    }
    pendingJoin = null;
    const epoch = ++callEpoch;
    d.joinedVoiceChannelId.value = channelId;
    d.voicePeers.value = peers;
    d.activeScreenSharers.value = j.activeScreenSharers;
    d.watchingScreenUserIds.value = [];
    d.voiceJoinError.value = '';
    playJoinSound();
    console.log('[voice] entrou no canal de voz', { channelId, name: channelName(channelId) });
    const rtc = d.getVoiceRtc();
    const socket = d.socket.value;
    try {
      if (rtc && socket) await rtc.startAsJoiner(socket, channelId, peers);
    } catch {
      return; // the engine reported its own failure; the user stays in the call without media
    }
    if (epoch !== callEpoch) {
      // Left while the microphone was being opened: release whatever arrived late.
      if (d.joinedVoiceChannelId.value == null) await rtc?.dispose().catch(() => {});
      return;
    }
    d.micMuted.value = rtc ? rtc.isMicMuted() : false;
    // The service ended this user's share with the old connection; the share runs on and the
    // new connections carry it, so the members are told again.
    if (rtc && socket && d.isScreenSharing.value) emit('voice-screenshare-start', { channelId });
  }

  async function onVoiceJoinFailed(p: unknown): Promise<void> {
    const failure = p as Record<string, unknown> | null;
    if (answerReplacedRejoin(failure)) return; // the click's own answer follows
    const refused = toId(failure?.channelId);
    if (refused !== null && refused !== pendingJoin && refused !== d.joinedVoiceChannelId.value) {
      return; // answers a join the user has since left or replaced
    }
    callEpoch++;
    leaveEpoch++;
    const selected = d.selectedVoiceChannelId.value ?? pendingJoin;
    // Over at once: a reconnect while the engine lets go joins nothing again.
    pendingJoin = null;
    d.joinedVoiceChannelId.value = null;
    d.selectedVoiceChannelId.value = null;
    console.log('[voice] falha ao entrar no canal de voz (servidor recusou)', { channelId: selected, name: channelName(selected) });
    try {
      await d.getVoiceRtc()?.dispose();
    } catch {
      // Nothing held that matters.
    }
    resetCallState();
    d.voiceJoinError.value = JOIN_FAILED_TEXT;
  }

  function onVoicePeerJoined(p: unknown): void {
    const j = readPeerJoined(p);
    if (!j || !isJoined(j.channelId)) return;
    if (d.voicePeers.value.some((peer) => peer.userId === j.peer.userId)) return;
    d.voicePeers.value = [...d.voicePeers.value, j.peer];
    playJoinSound();
    const rtc = d.getVoiceRtc();
    const socket = d.socket.value;
    if (d.isScreenSharing.value && rtc && socket) {
      rtc.ensureScreenShareForNewPeer(socket, j.channelId, j.peer.userId).catch(() => {});
    }
  }

  function onVoicePeerLeft(p: unknown): void {
    const l = readPeerLeft(p);
    if (!l || !isJoined(l.channelId)) return;
    const { userId } = l;
    // The engine reads the leave first: false means it belongs to an older connection of a
    // member who is back on a new one, who stays in the call with their share.
    if (d.getVoiceRtc()?.removePeer(userId) === false) return;
    d.voicePeers.value = d.voicePeers.value.filter((peer) => peer.userId !== userId);
    // A member who is gone shares nothing any more.
    if (d.activeScreenSharers.value.some((s) => s.userId === userId))
      d.activeScreenSharers.value = d.activeScreenSharers.value.filter((s) => s.userId !== userId);
    if (d.watchingScreenUserIds.value.includes(userId))
      d.watchingScreenUserIds.value = d.watchingScreenUserIds.value.filter((x) => x !== userId);
    playLeaveSound();
  }

  function onScreenshareBroadcast(p: unknown): void {
    const b = readShareBroadcast(p);
    if (!b || !isJoined(b.channelId)) return;
    if (b.sharer.userId === (d.accountUserId?.value ?? 0)) return;
    if (d.activeScreenSharers.value.some((s) => s.userId === b.sharer.userId)) return;
    d.activeScreenSharers.value = [...d.activeScreenSharers.value, b.sharer];
    playScreenShareAvailableSound();
  }

  function onScreenshareWatchStart(p: unknown): void {
    const w = readWatchStart(p);
    if (w && isJoined(w.channelId)) playStartedWatchingSound();
  }

  function onScreenshareEnded(p: unknown): void {
    const e = readShareEnded(p);
    if (!e || !isJoined(e.channelId)) return;
    d.activeScreenSharers.value = d.activeScreenSharers.value.filter((s) => s.userId !== e.sharerUserId);
    d.getVoiceRtc()?.unwatchRemoteScreen(e.sharerUserId);
    d.watchingScreenUserIds.value = d.watchingScreenUserIds.value.filter((x) => x !== e.sharerUserId);
  }

  function onChannelOccupancy(p: unknown): void {
    const o = readChannelOccupancy(p);
    if (o) d.voiceChannelOccupancy.value = { ...d.voiceChannelOccupancy.value, [o.channelId]: o.count };
  }

  function onOccupancySnapshot(p: unknown): void {
    const snap = readOccupancySnapshot(p);
    const context = d.contextServerId?.value ?? null;
    if (snap && context !== null && Number(context) === snap.serverId) d.voiceChannelOccupancy.value = snap.counts;
  }

  const withRejoin = (handlers: VoiceEventHandlers): VoiceRouting => Object.assign(handlers, { rejoinVoice });

  /** The handlers with every event ignored once the shell has gone. */
  function untilDetached(handlers: VoiceEventHandlers): VoiceEventHandlers {
    const guarded = {} as VoiceEventHandlers;
    for (const name of Object.keys(handlers) as VoiceEventName[]) {
      guarded[name] = (payload) => (detached ? undefined : handlers[name](payload));
    }
    return guarded;
  }

  return {
    requestVoiceOccupancySnapshot,
    voiceOccupancyForChannel,
    leaveVoiceSession,
    toggleMic,
    isWatchingScreen,
    toggleWatchSharer,
    toggleScreenShare,
    selectVoiceChannel,
    isPeerSharingScreen,
    detach,
    /** What the realtime routing calls for each voice event, keyed by event name. */
    events: withRejoin(untilDetached({
      'voice-channel-occupancy': onChannelOccupancy,
      'voice-occupancy-snapshot': onOccupancySnapshot,
      'voice-joined': onVoiceJoined,
      'voice-join-failed': onVoiceJoinFailed,
      'voice-screenshare-broadcast': onScreenshareBroadcast,
      'voice-screenshare-watch-start': onScreenshareWatchStart,
      'voice-screenshare-ended': onScreenshareEnded,
      'voice-peer-joined': onVoicePeerJoined,
      'voice-peer-left': onVoicePeerLeft,
    })),
  };
}

export type VoiceSession = ReturnType<typeof createVoiceSession>;
