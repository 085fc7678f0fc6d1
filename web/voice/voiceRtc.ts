// The voice engine: one peer connection per other member of the call (full mesh), the
// gated microphone sent both ways, signalling over the realtime connection, and the
// screen share of ./screenShare.
import type { Socket } from 'socket.io-client';
import type { IceCandidateWire, SessionDescriptionWire, VoicePeer } from '../core/apiTypes';
import { stunUrl } from '../core/config';
import { toId } from '../core/ids';
import { capAudioSenders, createMicrophone } from './mic';
import type { NoiseGate } from './noiseGate';
import { createScreenShare } from './screenShare';

export interface VoiceRtcHooks {
  getLocalUserId: () => number | null;
  getRemoteAudioParent?: () => HTMLElement | null;
  getRemoteVideoParent?: () => HTMLElement | null;
  onMicError?: (err: unknown) => void;
  onScreenError?: (err: unknown) => void;
  onLocalScreen?: (stream: MediaStream | null) => void;
  onScreenEnded?: () => void;
  onStopWatchingRemote?: (userId: number) => void;
  /**
   * The microphone device ended while held (unplugged, revoked); the next ensureMic captures
   * anew. When absent, the end goes to onMicError.
   */
  onMicEnded?: () => void;
}

/** Platform entry points; tests give fakes. */
export interface VoiceRtcPlatform {
  createPeerConnection?: (config: RTCConfiguration) => RTCPeerConnection;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  getSupportedConstraints?: () => { voiceIsolation?: boolean };
  createGate?: (stream: MediaStream) => NoiseGate;
  getDisplayMedia?: (options: DisplayMediaStreamOptions) => Promise<MediaStream>;
  getSenderCapabilities?: (kind: string) => RTCRtpCapabilities | null;
  getReceiverCapabilities?: (kind: string) => RTCRtpCapabilities | null;
  wait?: (ms: number) => Promise<void>;
  createStream?: (tracks: MediaStreamTrack[]) => MediaStream;
  /** Where the remote audio elements live; by default a hidden element of the document body. */
  audioHost?: () => HTMLElement;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export const rtcConfiguration = (): RTCConfiguration => ({ iceServers: [{ urls: stunUrl }] });

/**
 * A connection this side offered that has its answer but is not connected this long after it is
 * replaced by a new one: the answer may have answered an older offer. ICE on a working path
 * takes a few seconds at most.
 */
export const CONNECT_BOUND_MS = 15_000;

interface Peer {
  userId: number;
  pc: RTCPeerConnection;
  socket: Socket;
  channelId: number;
  /** This side made the first offer; it replaces the connection when it fails. */
  offerer: boolean;
  connectTimer: unknown;
  /** The polite side gives way when both ends offer at once. */
  polite: boolean;
  makingOffer: boolean;
  ignoreOffer: boolean;
  /** An offer was wanted while the connection was mid-exchange; sent once it is stable. */
  offerWanted: { socket: Socket; channelId: number } | null;
  /** The remote end's session id (SDP origin): a new one means a new remote connection. */
  remoteSession: string | null;
  /** Offer/answer steps of one connection run one after the other. */
  chain: Promise<void>;
}

const isDescription = (v: unknown, type: 'offer' | 'answer'): v is SessionDescriptionWire =>
  !!v && typeof v === 'object' && (v as { type?: unknown }).type === type && typeof (v as { sdp?: unknown }).sdp === 'string';

/** The session id of an SDP's origin line, or null. */
export function sdpSessionId(sdp: string): string | null {
  const m = /^o=\S+ (\S+) /m.exec(sdp);
  return m ? m[1] : null;
}

const AUDIO_HOST_ATTR = 'data-voice-remote-audio';

function defaultAudioHost(): HTMLElement {
  let host = document.querySelector<HTMLElement>(`[${AUDIO_HOST_ATTR}]`);
  if (!host) {
    host = document.createElement('div');
    host.setAttribute(AUDIO_HOST_ATTR, '');
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;width:0;height:0;overflow:hidden;pointer-events:none;';
    document.body.appendChild(host);
  }
  return host;
}

export function createVoiceRtc(hooks: VoiceRtcHooks, platform: VoiceRtcPlatform = {}) {
  const createPc = platform.createPeerConnection ?? ((c: RTCConfiguration) => new RTCPeerConnection(c));
  const createStream = platform.createStream ?? ((tracks: MediaStreamTrack[]) => new MediaStream(tracks));
  const setTimer = platform.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = platform.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  // Remote audio lives outside the component tree, so it keeps playing while the voice
  // room is swapped for a text channel or the server settings.
  const audioHost = platform.audioHost ?? defaultAudioHost;

  const peers = new Map<number, Peer>();
  const pendingRemoteIce = new Map<number, IceCandidateWire[]>();
  let callChannelId: number | null = null;
  // Members of the running call by user id. A member may come back on a new realtime
  // connection before the service announces the old one's leave: announced again, then offering
  // from a new peer connection (a new SDP session). Only then is the next leave the old one's.
  const members = new Set<number>();
  // Members announced again while already in the call, until a new session or their leave.
  const reannounced = new Set<number>();
  // Members whose older connection was replaced; its leave is still due.
  const replaced = new Set<number>();
  // A leave being handled that belonged to an older connection (read by removePeer).
  const staleLeaves = new Set<number>();
  let epoch = 0;

  const mic = createMicrophone({
    getUserMedia: platform.getUserMedia,
    getSupportedConstraints: platform.getSupportedConstraints,
    createGate: platform.createGate,
    wait: platform.wait,
    onMicError: (err) => hooks.onMicError?.(err),
    // Without its own hook the end is reported like a failed microphone.
    onMicEnded: () =>
      hooks.onMicEnded
        ? hooks.onMicEnded()
        : hooks.onMicError?.(new DOMException('The microphone device ended.', 'NotReadableError')),
    onMicAcquired: (gated) => sendMicEverywhere(gated),
  });

  const localId = (): number | null => toId(hooks.getLocalUserId());
  const isMember = (userId: number) => members.has(userId);

  function clearMembers(): void {
    members.clear();
    reannounced.clear();
    replaced.clear();
    staleLeaves.clear();
  }

  const screen = createScreenShare({
    connections: () => [...peers.values()].map((p) => p.pc),
    connectionOf: (id) => peers.get(id)?.pc,
    renegotiateAll: (socket, channelId) => renegotiateAll(socket, channelId),
    epoch: () => epoch,
    getRemoteVideoParent: () => hooks.getRemoteVideoParent?.() ?? null,
    onScreenError: (e) => hooks.onScreenError?.(e),
    onLocalScreen: (s) => hooks.onLocalScreen?.(s),
    onScreenEnded: () => hooks.onScreenEnded?.(),
    onStopWatchingRemote: (id) => hooks.onStopWatchingRemote?.(id),
    getDisplayMedia: platform.getDisplayMedia,
    getSenderCapabilities: platform.getSenderCapabilities,
    getReceiverCapabilities: platform.getReceiverCapabilities,
    wait: platform.wait,
  });

  function findAudio(userId: number): HTMLAudioElement | null {
    for (const el of audioHost().querySelectorAll<HTMLAudioElement>('audio')) {
      if (el.getAttribute('data-remote-user') === String(userId)) return el;
    }
    return null;
  }

  function attachRemoteAudio(userId: number, stream: MediaStream): void {
    const host = audioHost();
    let el = findAudio(userId);
    if (!el) {
      el = document.createElement('audio');
      el.setAttribute('data-remote-user', String(userId));
      el.autoplay = true;
      host.appendChild(el);
    }
    if (el.srcObject !== stream) el.srcObject = stream;
  }

  function enqueue(peer: Peer, step: () => Promise<void>): Promise<void> {
    const run = peer.chain.then(step);
    peer.chain = run.catch(() => undefined);
    return run;
  }

  function bindPeerHandlers(peer: Peer): void {
    const { socket, channelId, userId, pc } = peer;
    pc.onicecandidate = (e) => {
      if (!e.candidate || !socket) return;
      socket.emit('voice-webrtc-ice', { targetUserId: userId, channelId, candidate: e.candidate.toJSON() });
    };
    pc.ontrack = (e) => {
      const track = e.track;
      const stream = e.streams?.[0] ?? createStream([track]);
      if (track.kind === 'video') screen.bufferRemoteScreen(userId, stream, track);
      else attachRemoteAudio(userId, stream);
    };
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === 'connected') stopConnectBound(peer);
      if (pc.connectionState !== 'failed') return;
      if (peer.offerer) {
        replacePeer(peer);
        return;
      }
      try {
        pc.restartIce();
      } catch {
        // The offering side replaces the connection.
      }
    };
  }

  function stopConnectBound(peer: Peer): void {
    if (peer.connectTimer !== null) clearTimer(peer.connectTimer);
    peer.connectTimer = null;
  }

  /** Replaces a connection this side offered once it has its answer and stays unconnected. */
  function startConnectBound(peer: Peer): void {
    if (!peer.offerer || peer.connectTimer !== null || peer.pc.connectionState === 'connected') return;
    peer.connectTimer = setTimer(() => {
      peer.connectTimer = null;
      if (peer.pc.connectionState !== 'connected') replacePeer(peer);
    }, CONNECT_BOUND_MS);
  }

  function newPeer(socket: Socket, channelId: number, userId: number, offerer: boolean): Peer {
    const pc = createPc(rtcConfiguration());
    const me = localId() ?? 0;
    const peer: Peer = {
      userId,
      pc,
      socket,
      channelId,
      offerer,
      connectTimer: null,
      polite: me < userId,
      makingOffer: false,
      ignoreOffer: false,
      offerWanted: null,
      remoteSession: null,
      chain: Promise.resolve(),
    };
    peers.set(userId, peer);
    bindPeerHandlers(peer);
    return peer;
  }

  /**
   * Opens a connection to a member and offers: the microphone when one is held, else a
   * receive-only audio section, and a receive-only video section for a sharer's answer.
   */
  async function offerTo(socket: Socket, channelId: number, userId: number, gated: MediaStream | null, withScreen: boolean): Promise<void> {
    const peer = newPeer(socket, channelId, userId, true);
    const { pc } = peer;
    if (gated) for (const t of gated.getTracks()) pc.addTrack(t, gated);
    else {
      try {
        pc.addTransceiver('audio', { direction: 'recvonly' });
      } catch {
        // Without an audio section this member is heard only after its own offer.
      }
    }
    try {
      screen.preferVp9Receiving(pc.addTransceiver('video', { direction: 'recvonly' }));
    } catch {
      // Screens from this member then only arrive in its own offers.
    }
    if (withScreen) {
      try {
        screen.addScreenTo(pc);
      } catch {
        // The screen follows with a later offer.
      }
    }
    await enqueue(peer, () => sendOffer(peer, socket, channelId));
  }

  /** The description comes from another remote connection than the one this connection applied. */
  const fromOtherRemote = (peer: Peer, session: string | null): boolean =>
    session !== null && peer.remoteSession !== null && session !== peer.remoteSession;

  /** Drops a member's connection for a new one: a watch on its screen waits for the new track. */
  function dropPeerKeepingWatch(userId: number): void {
    const watching = screen.isWatching(userId);
    dropPeer(userId);
    if (watching) screen.watchRemoteScreen(userId);
  }

  /** A new connection in place of one that failed or answered an older offer; watches are kept. */
  function replacePeer(peer: Peer): void {
    const { userId } = peer;
    if (peers.get(userId) !== peer || callChannelId === null || !isMember(userId)) return;
    dropPeerKeepingWatch(userId);
    offerTo(peer.socket, peer.channelId, userId, mic.gatedStream(), true).catch(() => undefined);
  }

  /**
   * A microphone captured during the call goes to every connection: in place of the track of a
   * microphone that ended, or added (and offered) where none was sent.
   */
  function sendMicEverywhere(gated: MediaStream): void {
    const track = gated.getAudioTracks()[0];
    if (!track || callChannelId === null) return;
    for (const peer of peers.values()) {
      const { pc } = peer;
      const audio = pc.getSenders().filter((x) => x.track?.kind === 'audio');
      if (audio.some((x) => x.track === track)) continue;
      if (audio.length > 0) {
        for (const sender of audio) sender.replaceTrack(track).catch(() => undefined);
        continue;
      }
      try {
        pc.addTrack(track, gated);
      } catch {
        continue;
      }
      enqueue(peer, () => sendOffer(peer, peer.socket, peer.channelId)).catch(() => undefined);
    }
  }

  /** Closes and forgets a connection and everything received from that user. */
  function dropPeer(userId: number): void {
    const peer = peers.get(userId);
    if (peer) {
      peers.delete(userId);
      stopConnectBound(peer);
      peer.pc.onicecandidate = null;
      peer.pc.ontrack = null;
      peer.pc.onconnectionstatechange = null;
      try {
        peer.pc.close();
      } catch {
        // Already closed.
      }
    }
    pendingRemoteIce.delete(userId);
    screen.dropRemote(userId);
    const el = findAudio(userId);
    if (el) {
      el.srcObject = null;
      el.remove();
    }
  }

  /** Creates and sends an offer on one connection, or defers it until the connection is stable. */
  async function sendOffer(peer: Peer, socket: Socket, channelId: number): Promise<void> {
    const { pc } = peer;
    if (pc.signalingState !== 'stable') {
      peer.offerWanted = { socket, channelId };
      return;
    }
    peer.makingOffer = true;
    try {
      const offer = await pc.createOffer();
      if (pc.signalingState !== 'stable') {
        peer.offerWanted = { socket, channelId };
        return;
      }
      await pc.setLocalDescription(offer);
    } finally {
      peer.makingOffer = false;
    }
    capAudioSenders(pc);
    const d = pc.localDescription;
    if (d && peers.get(peer.userId) === peer) socket.emit('voice-webrtc-offer', { targetUserId: peer.userId, channelId, sdp: { type: d.type, sdp: d.sdp } });
  }

  function sendWantedOffer(peer: Peer): void {
    const wanted = peer.offerWanted;
    if (!wanted || peer.pc.signalingState !== 'stable') return;
    peer.offerWanted = null;
    void enqueue(peer, () => sendOffer(peer, wanted.socket, wanted.channelId)).catch(() => undefined);
  }

  async function flushQueuedIce(userId: number): Promise<void> {
    const list = pendingRemoteIce.get(userId);
    if (!list || list.length === 0) return;
    pendingRemoteIce.delete(userId);
    const pc = peers.get(userId)?.pc;
    if (!pc) return;
    for (const c of list) {
      try {
        await pc.addIceCandidate(c);
      } catch {
        // A candidate the connection cannot use.
      }
    }
  }

  /**
   * Offers again on every connection. One connection failing does not stop the others; the
   * promise rejects only when every connection failed.
   */
  async function renegotiateAll(socket: Socket, channelId: number): Promise<void> {
    const list = [...peers.values()];
    const results = await Promise.allSettled(list.map((p) => enqueue(p, () => sendOffer(p, socket, channelId))));
    screen.applyScreenSenderParams();
    const failed = results.filter((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (list.length > 0 && failed.length === list.length) throw failed[0].reason;
  }

  async function startAsJoiner(socket: Socket, channelId: number, peerList: VoicePeer[]): Promise<void> {
    const channel = toId(channelId);
    callChannelId = channel;
    const myEpoch = ++epoch;
    for (const id of [...peers.keys()]) dropPeer(id);
    screen.clearRemote();
    clearMembers();
    const me = localId();
    const list = Array.isArray(peerList) ? peerList : [];
    for (const p of list) {
      const id = toId(p?.userId);
      if (id !== null && id !== me) members.add(id);
    }
    // Without a microphone (refused, missing) the member still hears the call; the failure
    // went to onMicError.
    await mic.ensureMic().catch(() => null);
    if (myEpoch !== epoch || channel === null) throw new DOMException('The call ended while the microphone was opening.', 'AbortError');
    for (const p of list) {
      const id = toId(p?.userId);
      if (id === null || id === me || peers.has(id) || !isMember(id)) continue;
      // Read at each offer: the device may have ended and another been captured meanwhile.
      await offerTo(socket, channel, id, mic.gatedStream(), false);
      if (myEpoch !== epoch) return;
    }
    if (screen.sharing()) {
      let any = false;
      for (const peer of peers.values()) {
        any = true;
        try {
          screen.addScreenTo(peer.pc);
        } catch {
          // That member gets no screen until its next exchange.
        }
      }
      if (any) await renegotiateAll(socket, channel);
    }
  }

  async function handleRemoteOffer(socket: Socket, payload: { fromUserId?: unknown; channelId?: unknown; sdp?: unknown }): Promise<void> {
    const from = toId(payload.fromUserId);
    const channel = toId(payload.channelId);
    if (from === null || channel === null) return;
    if (from === localId()) return;
    if (callChannelId === null || channel !== callChannelId || !isMember(from)) return;
    if (!isDescription(payload.sdp, 'offer')) return;
    const sdp = payload.sdp;
    const myEpoch = epoch;
    // Answered without a microphone too (receive only).
    await mic.ensureMic().catch(() => null);
    if (myEpoch !== epoch || callChannelId !== channel || !isMember(from)) return;
    const session = sdpSessionId(sdp.sdp);
    let peer = peers.get(from);
    if (peer && fromOtherRemote(peer, session)) {
      // The member's old connection is gone: start afresh for the new one.
      if (reannounced.delete(from)) replaced.add(from);
      dropPeerKeepingWatch(from);
      peer = undefined;
    }
    if (!peer) peer = newPeer(socket, channel, from, false);
    const p = peer;
    await enqueue(p, async () => {
      const { pc } = p;
      const collision = p.makingOffer || pc.signalingState !== 'stable';
      p.ignoreOffer = !p.polite && collision;
      if (p.ignoreOffer) return;
      if (collision) {
        await pc.setLocalDescription({ type: 'rollback' });
        // Our own offer was rolled back: send it again once this exchange is done.
        p.offerWanted = { socket, channelId: channel };
      }
      await pc.setRemoteDescription(sdp);
      p.remoteSession = session;
      await flushQueuedIce(from);
      const carried = new Set(pc.getSenders().map((s) => s.track));
      // The microphone held now, not the one held before the steps above.
      const gated = mic.gatedStream();
      if (gated) for (const t of gated.getTracks()) if (!carried.has(t)) pc.addTrack(t, gated);
      try {
        screen.addScreenTo(pc);
      } catch {
        // The screen follows with a later offer.
      }
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      capAudioSenders(pc);
      screen.applyScreenSenderParams();
      const d = pc.localDescription;
      if (d && peers.get(from) === p) socket.emit('voice-webrtc-answer', { targetUserId: from, channelId: channel, sdp: { type: d.type, sdp: d.sdp } });
    });
    sendWantedOffer(p);
  }

  async function handleRemoteAnswer(payload: { fromUserId?: unknown; sdp?: unknown }): Promise<void> {
    const from = toId(payload.fromUserId);
    if (from === null || !isDescription(payload.sdp, 'answer')) return;
    const peer = peers.get(from);
    if (!peer) return;
    const sdp = payload.sdp;
    let stale = false;
    await enqueue(peer, async () => {
      const { pc } = peer;
      const session = sdpSessionId(sdp.sdp);
      if (fromOtherRemote(peer, session)) {
        // Another remote connection than the one this connection talks to: one of the two
        // answered an older offer. Answers come in order, so the one applied was the old one.
        stale = peer.offerer && pc.connectionState !== 'connected';
        return;
      }
      // An answer to an offer no longer pending (rolled back or replaced) is dropped.
      if (pc.signalingState !== 'have-local-offer') return;
      await pc.setRemoteDescription(sdp);
      peer.remoteSession = session ?? peer.remoteSession;
      await flushQueuedIce(from);
      capAudioSenders(pc);
      screen.applyScreenSenderParams();
      startConnectBound(peer);
    });
    if (stale) {
      replacePeer(peer);
      return;
    }
    sendWantedOffer(peer);
  }

  async function handleRemoteIce(payload: { fromUserId?: unknown; candidate?: unknown }): Promise<void> {
    const from = toId(payload.fromUserId);
    if (from === null) return;
    const peer = peers.get(from);
    const candidate = payload.candidate as IceCandidateWire | null | undefined;
    if (!peer || !candidate || typeof candidate !== 'object') return;
    if (!peer.pc.remoteDescription) {
      const list = pendingRemoteIce.get(from) ?? [];
      list.push(candidate);
      pendingRemoteIce.set(from, list);
      return;
    }
    try {
      await peer.pc.addIceCandidate(candidate);
    } catch {
      // Ignored, also for the candidates of an offer this side ignored.
    }
  }

  const attachedSockets = new WeakSet<object>();

  function attachSignaling(socket: Socket): void {
    if (!socket || attachedSockets.has(socket)) return;
    attachedSockets.add(socket);
    socket.on('voice-webrtc-offer', (p: Record<string, unknown> | null) => {
      if (!p || !p.sdp || p.fromUserId === null || p.fromUserId === undefined) return;
      handleRemoteOffer(socket, p).catch(() => undefined);
    });
    socket.on('voice-webrtc-answer', (p: Record<string, unknown> | null) => {
      if (!p || !p.sdp || p.fromUserId === null || p.fromUserId === undefined) return;
      handleRemoteAnswer(p).catch(() => undefined);
    });
    socket.on('voice-webrtc-ice', (p: Record<string, unknown> | null) => {
      if (!p || !p.candidate || p.fromUserId === null || p.fromUserId === undefined) return;
      handleRemoteIce(p).catch(() => undefined);
    });
    // Membership of the running call, read before the routing's own listeners run.
    socket.on('voice-peer-joined', (p: Record<string, unknown> | null) => {
      const id = toId(p?.userId);
      if (id === null || callChannelId === null || toId(p?.channelId) !== callChannelId || id === localId()) return;
      // A repeated announcement changes nothing until a new session shows a new connection.
      if (members.has(id)) reannounced.add(id);
      else members.add(id);
    });
    socket.on('voice-peer-left', (p: Record<string, unknown> | null) => {
      const id = toId(p?.userId);
      if (id === null || callChannelId === null || toId(p?.channelId) !== callChannelId) return;
      if (replaced.delete(id)) {
        staleLeaves.add(id);
        queueMicrotask(() => staleLeaves.delete(id));
        return;
      }
      members.delete(id);
      reannounced.delete(id);
    });
  }

  return {
    ensureMic: () => mic.ensureMic(),
    startAsJoiner,
    startScreenShare: (socket: Socket, channelId: number) => screen.startScreenShare(socket, channelId),
    stopScreenShare: (socket: Socket, channelId: number) => screen.stopScreenShare(socket, channelId),
    watchRemoteScreen: (userId: unknown): true => screen.watchRemoteScreen(userId),
    unwatchRemoteScreen: (userId: unknown): void => screen.unwatchRemoteScreen(userId),
    hasBufferedScreen: (userId: unknown): boolean => screen.hasBufferedScreen(userId),
    ensureScreenShareForNewPeer: (socket: Socket, channelId: number, userId: unknown) =>
      screen.ensureScreenShareForNewPeer(socket, channelId, userId),
    setMicMuted: (muted: boolean): void => mic.setMicMuted(muted),
    isMicMuted: (): boolean => mic.isMicMuted(),
    attachSignaling,
    /**
     * Removes a member's connection. A leave that belongs to a member's older connection (the
     * member is back on a new one) keeps the current one and answers false.
     */
    removePeer(userId: unknown): boolean {
      const id = toId(userId);
      if (id === null) return false;
      if (staleLeaves.has(id)) return false;
      dropPeer(id);
      return true;
    },
    async dispose(): Promise<void> {
      epoch++;
      callChannelId = null;
      screen.stopLocal();
      screen.clearRemote();
      pendingRemoteIce.clear();
      clearMembers();
      for (const id of [...peers.keys()]) dropPeer(id);
      await mic.release();
    },
  };
}

export type VoiceRtc = ReturnType<typeof createVoiceRtc>;
