// Screen sharing and watching for the voice engine: the local capture sent into every
// connection (VP9 first), the received screens buffered per user, and the watch tiles.
import type { Socket } from 'socket.io-client';
import { removeScreenTile as removeTile, removeScreenTileIn, showScreenTileIn } from './remoteScreenTile';

export const displayMediaOptions: DisplayMediaStreamOptions = {
  video: {
    cursor: 'always',
    width: { ideal: 1920, max: 1920 },
    height: { ideal: 1080, max: 1080 },
    frameRate: { ideal: 30, max: 60 },
  } as MediaTrackConstraints,
  audio: false,
};
export const screenMaxBitrate = 8_000_000;
export const screenMaxFramerate = 30;
export const screenHandoverDelays = [150, 400];

export interface ScreenShareHost {
  /** The engine's connections in insertion order. */
  connections: () => Iterable<RTCPeerConnection>;
  connectionOf: (userId: number) => RTCPeerConnection | undefined;
  renegotiateAll: (socket: Socket, channelId: number) => Promise<void>;
  /** Changes whenever the engine is disposed, so a capture that lands late is dropped. */
  epoch: () => number;
  getRemoteVideoParent?: () => HTMLElement | null;
  onScreenError?: (err: unknown) => void;
  onLocalScreen?: (stream: MediaStream | null) => void;
  onScreenEnded?: () => void;
  onStopWatchingRemote?: (userId: number) => void;
  getDisplayMedia?: (options: DisplayMediaStreamOptions) => Promise<MediaStream>;
  getSenderCapabilities?: (kind: string) => RTCRtpCapabilities | null;
  getReceiverCapabilities?: (kind: string) => RTCRtpCapabilities | null;
  wait?: (ms: number) => Promise<void>;
}

const isInt = (n: number) => Number.isInteger(n);

export function createScreenShare(host: ScreenShareHost) {
  const getDisplayMedia =
    host.getDisplayMedia ?? ((o: DisplayMediaStreamOptions) => navigator.mediaDevices.getDisplayMedia(o));
  const getCaps =
    host.getSenderCapabilities ??
    ((kind: string) =>
      typeof RTCRtpSender !== 'undefined' && typeof RTCRtpSender.getCapabilities === 'function'
        ? RTCRtpSender.getCapabilities(kind)
        : null);
  const getRecvCaps =
    host.getReceiverCapabilities ??
    ((kind: string) =>
      typeof RTCRtpReceiver !== 'undefined' && typeof RTCRtpReceiver.getCapabilities === 'function'
        ? RTCRtpReceiver.getCapabilities(kind)
        : null);
  const wait = host.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));

  let screenTrack: MediaStreamTrack | null = null;
  let screenStream: MediaStream | null = null;
  const bufferedScreens = new Map<number, { stream: MediaStream; track: MediaStreamTrack }>();
  const pendingWatches = new Set<number>();
  // The tiles shown, by user: removed through this record, since the voice room (their parent)
  // may be gone by then.
  const tiles = new Map<number, HTMLDivElement>();

  const sharing = () => screenTrack !== null && screenStream !== null;
  const carriesScreen = (pc: RTCPeerConnection) => !!screenTrack && pc.getSenders().some((s) => s.track === screenTrack);

  function vp9First(transceiver: RTCRtpTransceiver | undefined, caps: RTCRtpCapabilities | null): void {
    try {
      if (!caps || !transceiver || typeof transceiver.setCodecPreferences !== 'function') return;
      const codecs = caps.codecs ?? [];
      const vp9 = codecs.filter((c) => /vp9/i.test(c.mimeType));
      if (vp9.length === 0) return;
      transceiver.setCodecPreferences([...vp9, ...codecs.filter((c) => !/vp9/i.test(c.mimeType))]);
    } catch {
      // The platform's own order stays.
    }
  }

  function preferVp9(pc: RTCPeerConnection): void {
    try {
      if (!screenTrack) return;
      vp9First(
        pc.getTransceivers().find((t) => t.sender.track === screenTrack),
        getCaps('video'),
      );
    } catch {
      // The platform's own order stays.
    }
  }

  /**
   * VP9 first on a receive-only video section as well: when a sharer puts its screen into
   * the answer to this offer, the offer's codec order is what it sends with.
   */
  function preferVp9Receiving(transceiver: RTCRtpTransceiver | undefined): void {
    vp9First(transceiver, getRecvCaps('video'));
  }

  /** Adds the screen to pc when it lacks it; throws what the platform throws. */
  function addScreenTo(pc: RTCPeerConnection): boolean {
    if (!screenTrack || !screenStream || carriesScreen(pc)) return false;
    pc.addTrack(screenTrack, screenStream);
    preferVp9(pc);
    return true;
  }

  function applyScreenSenderParams(): void {
    if (!sharing()) return;
    for (const pc of host.connections()) {
      for (const sender of pc.getSenders()) {
        if (sender.track !== screenTrack) continue;
        try {
          const params = sender.getParameters() as RTCRtpSendParameters & { degradationPreference?: string };
          if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
          params.encodings[0].maxBitrate = screenMaxBitrate;
          params.encodings[0].maxFramerate = screenMaxFramerate;
          if ('degradationPreference' in params) params.degradationPreference = 'maintain-resolution';
          sender.setParameters(params).catch(() => undefined);
        } catch {
          // Next sender.
        }
      }
    }
  }

  function removeScreenTile(userId: number): void {
    const tile = tiles.get(userId);
    tiles.delete(userId);
    if (tile) removeTile(tile);
    removeScreenTileIn(host.getRemoteVideoParent?.() ?? null, userId);
  }

  function dropRemote(userId: number): void {
    bufferedScreens.delete(userId);
    pendingWatches.delete(userId);
    removeScreenTile(userId);
  }

  function unwatchRemoteScreen(userId: unknown): void {
    const id = Number(userId);
    pendingWatches.delete(id);
    removeScreenTile(id);
  }

  function watchEnd(userId: number, stream: MediaStream, track: MediaStreamTrack): void {
    // Only the screen held ends it: a replaced connection's track ends after the replacement,
    // when the watch waits for the new connection's track.
    const end = () => {
      if (bufferedScreens.get(userId)?.track !== track) return;
      dropRemote(userId);
    };
    track.onended = end;
    // A sharer that stops takes the track out by renegotiating; the track then leaves the stream.
    stream.onremovetrack = (e: MediaStreamTrackEvent) => {
      if (e.track === track) end();
    };
  }

  function showScreenTile(userId: number, stream: MediaStream, track: MediaStreamTrack | null): void {
    const parent = host.getRemoteVideoParent?.() ?? null;
    if (!parent) return;
    const held = tiles.get(userId);
    // A tile left behind in a voice room that is gone.
    if (held && held.parentElement !== parent) removeScreenTile(userId);
    const tile = showScreenTileIn(parent, userId, stream, (id) => {
      host.onStopWatchingRemote?.(id);
      unwatchRemoteScreen(id);
    });
    tiles.set(userId, tile);
    if (track) watchEnd(userId, stream, track);
  }

  function bufferRemoteScreen(userId: number, stream: MediaStream, track: MediaStreamTrack): void {
    bufferedScreens.set(userId, { stream, track });
    watchEnd(userId, stream, track);
    if (pendingWatches.has(userId)) {
      pendingWatches.delete(userId);
      showScreenTile(userId, stream, track);
    }
  }

  async function stopScreenShare(socket: Socket, channelId: number): Promise<void> {
    if (!sharing()) {
      host.onLocalScreen?.(null);
      return;
    }
    const track = screenTrack!;
    let any = false;
    for (const pc of host.connections()) {
      any = true;
      for (const sender of pc.getSenders()) {
        if (sender.track !== track) continue;
        try {
          pc.removeTrack(sender);
        } catch {
          // A closed connection.
        }
      }
    }
    track.onended = null;
    track.stop();
    screenTrack = null;
    screenStream = null;
    host.onLocalScreen?.(null);
    if (any) await host.renegotiateAll(socket, channelId);
  }

  async function startScreenShare(socket: Socket, channelId: number): Promise<void> {
    if (sharing()) return;
    const epoch = host.epoch();
    let stream: MediaStream;
    try {
      stream = await getDisplayMedia(displayMediaOptions);
    } catch (err) {
      host.onScreenError?.(err);
      throw err;
    }
    if (epoch !== host.epoch() || sharing()) {
      // The call ended (or another start won) while the picker was open.
      for (const t of stream.getTracks()) t.stop();
      if (sharing()) return;
      throw new DOMException('The call ended while the screen was being chosen.', 'AbortError');
    }
    screenStream = stream;
    const track = stream.getVideoTracks()[0];
    if (!track) {
      for (const t of stream.getTracks()) t.stop();
      screenStream = null;
      throw new Error('No video track from display media.');
    }
    try {
      track.contentHint = 'detail';
    } catch {
      // Hint not supported.
    }
    screenTrack = track;
    host.onLocalScreen?.(stream);
    track.onended = () => {
      void stopScreenShare(socket, channelId)
        .catch(() => undefined)
        .then(() => host.onScreenEnded?.());
    };
    for (const pc of host.connections()) addScreenTo(pc);
    await host.renegotiateAll(socket, channelId);
  }

  async function ensureScreenShareForNewPeer(socket: Socket, channelId: number, userId: unknown): Promise<void> {
    const id = Number(userId);
    if (!sharing() || !isInt(id)) return;
    const attempt = async (): Promise<boolean> => {
      if (!sharing()) return true;
      const pc = host.connectionOf(id);
      if (!pc) return false;
      if (carriesScreen(pc)) return true;
      try {
        addScreenTo(pc);
      } catch {
        return false;
      }
      await host.renegotiateAll(socket, channelId);
      return true;
    };
    if (await attempt()) return;
    for (const delay of screenHandoverDelays) {
      await wait(delay);
      if (await attempt()) return;
    }
  }

  return {
    startScreenShare,
    stopScreenShare,
    watchRemoteScreen(userId: unknown): true {
      const id = Number(userId);
      const held = bufferedScreens.get(id);
      if (held) showScreenTile(id, held.stream, held.track);
      else pendingWatches.add(id);
      return true;
    },
    unwatchRemoteScreen,
    hasBufferedScreen: (userId: unknown) => bufferedScreens.has(Number(userId)),
    /** A tile is shown for the user, or waits for the screen to arrive. */
    isWatching: (userId: number) => tiles.has(userId) || pendingWatches.has(userId),
    ensureScreenShareForNewPeer,
    // Engine-internal.
    sharing,
    carriesScreen,
    addScreenTo,
    preferVp9,
    preferVp9Receiving,
    applyScreenSenderParams,
    bufferRemoteScreen,
    removeScreenTile,
    dropRemote,
    clearRemote() {
      bufferedScreens.clear();
      pendingWatches.clear();
      for (const id of [...tiles.keys()]) removeScreenTile(id);
    },
    /** Stops the capture without renegotiating (the call is over). */
    stopLocal() {
      if (screenTrack) {
        screenTrack.onended = null;
        screenTrack.stop();
      }
      screenTrack = null;
      screenStream = null;
      host.onLocalScreen?.(null);
    },
  };
}

export type ScreenShare = ReturnType<typeof createScreenShare>;
