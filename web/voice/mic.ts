// The engine's microphone: one capture of the default input behind the noise gate,
// shared by every caller, with one fallback attempt, mute and the audio bitrate cap.
import { createNoiseGate, type NoiseGate } from './noiseGate';

export const micRetryErrorNames = ['OverconstrainedError', 'ConstraintNotSatisfiedError', 'NotFoundError', 'NotReadableError'];
export const MIC_RETRY_DELAY_MS = 200;
export const audioMaxBitrate = 64_000;

/** Constraints of the first attempt; voice isolation only where the platform knows it. */
export function micConstraints(supported: { voiceIsolation?: boolean } | null | undefined): MediaTrackConstraints {
  const c: MediaTrackConstraints & { voiceIsolation?: boolean } = {
    echoCancellation: true,
    noiseSuppression: true,
    autoGainControl: true,
  };
  if (supported?.voiceIsolation) c.voiceIsolation = true;
  return c;
}

export interface MicrophoneDeps {
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  getSupportedConstraints?: () => { voiceIsolation?: boolean };
  createGate?: (stream: MediaStream) => NoiseGate;
  wait?: (ms: number) => Promise<void>;
  /** The final failure of a request. */
  onMicError?: (err: unknown) => void;
  /** The capture device went away while the microphone was held. */
  onMicEnded?: () => void;
  /** A new gated stream is held (already muted or not as asked); runs before ensureMic resolves. */
  onMicAcquired?: (gated: MediaStream) => void;
}

export interface Microphone {
  ensureMic: () => Promise<MediaStream>;
  /** Applies to the microphone held and to every one captured later, until release. */
  setMicMuted: (muted: boolean) => void;
  isMicMuted: () => boolean;
  /**
   * Closes the gate, stops the capture and forgets it, and ends the mute; a request still
   * pending is dropped when it lands.
   */
  release: () => Promise<void>;
  gatedStream: () => MediaStream | null;
}

const errorName = (err: unknown): string =>
  err && typeof err === 'object' && 'name' in err ? String((err as { name: unknown }).name) : '';

const stopAll = (stream: MediaStream | null | undefined) => {
  for (const t of stream?.getTracks() ?? []) {
    try {
      t.stop();
    } catch {
      // A track that is already gone.
    }
  }
};

export function createMicrophone(deps: MicrophoneDeps = {}): Microphone {
  const getUserMedia = deps.getUserMedia ?? ((c: MediaStreamConstraints) => navigator.mediaDevices.getUserMedia(c));
  const supported =
    deps.getSupportedConstraints ??
    (() => (navigator.mediaDevices?.getSupportedConstraints?.() ?? {}) as { voiceIsolation?: boolean });
  const createGate = deps.createGate ?? ((s: MediaStream) => createNoiseGate(s));
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));

  let gatedStream: MediaStream | null = null;
  let rawMicStream: MediaStream | null = null;
  let closeGate: (() => Promise<void>) | null = null;
  let micRequest: Promise<MediaStream> | null = null;
  // The user's mute choice: a microphone captured later (after a prompt, or after the device
  // came back) starts with it, never live behind the user's back.
  let muted = false;
  const applyMute = (stream: MediaStream | null): void => {
    for (const t of stream?.getAudioTracks() ?? []) t.enabled = !muted;
  };
  // Bumped by release so a request that lands afterwards knows it is stale.
  let epoch = 0;

  const forget = () => {
    gatedStream = null;
    rawMicStream = null;
    closeGate = null;
  };

  async function acquireMicrophone(audio: MediaTrackConstraints | boolean, requestEpoch: number): Promise<MediaStream> {
    let captured: MediaStream | null = null;
    let gate: NoiseGate | null = null;
    try {
      captured = await getUserMedia({ audio, video: false });
      if (requestEpoch !== epoch) {
        // Released while the platform was asking: do not keep the device open.
        stopAll(captured);
        throw new DOMException('The microphone was released while it was being opened.', 'AbortError');
      }
      gate = createGate(captured);
      applyMute(gate.stream);
      closeGate = gate.close;
      rawMicStream = captured;
      gatedStream = gate.stream;
      const gated = gate.stream;
      const raw = captured;
      const closeThis = gate.close;
      gated.getAudioTracks()[0]?.addEventListener('ended', () => {
        if (gatedStream === gated) forget();
      });
      // The gated track lives on when the device goes; watch the device's own track.
      raw.getAudioTracks()[0]?.addEventListener('ended', () => {
        if (rawMicStream !== raw) return;
        forget();
        stopAll(raw);
        void closeThis().catch(() => undefined);
        deps.onMicEnded?.();
      });
      try {
        deps.onMicAcquired?.(gated);
      } catch {
        // The microphone is held either way.
      }
      return gated;
    } catch (err) {
      if (gate && closeGate === gate.close) forget();
      stopAll(captured);
      if (gate) void gate.close().catch(() => undefined);
      throw err;
    }
  }

  async function request(requestEpoch: number): Promise<MediaStream> {
    try {
      return await acquireMicrophone(micConstraints(supported()), requestEpoch);
    } catch (first) {
      const name = errorName(first);
      if (name === 'AbortError' && requestEpoch !== epoch) throw first;
      if (!micRetryErrorNames.includes(name)) {
        // A refusal that lands after a release belongs to nobody's call.
        if (requestEpoch === epoch) deps.onMicError?.(first);
        throw first;
      }
      if (name === 'NotReadableError') await wait(MIC_RETRY_DELAY_MS);
      try {
        if (requestEpoch !== epoch) throw new DOMException('The microphone was released while it was being opened.', 'AbortError');
        return await acquireMicrophone(true, requestEpoch);
      } catch (second) {
        if (requestEpoch === epoch) deps.onMicError?.(second);
        throw second;
      }
    }
  }

  return {
    ensureMic() {
      if (gatedStream) return Promise.resolve(gatedStream);
      if (micRequest) return micRequest;
      const p = request(epoch).finally(() => {
        if (micRequest === p) micRequest = null;
      });
      micRequest = p;
      return p;
    },
    setMicMuted(value: boolean) {
      muted = value;
      applyMute(gatedStream);
    },
    isMicMuted: () => muted,
    async release() {
      epoch++;
      micRequest = null;
      muted = false;
      // Unavailable at once: nothing asks for the microphone and gets the one being closed.
      const close = closeGate;
      const raw = rawMicStream;
      forget();
      if (close) {
        try {
          await close();
        } catch {
          // The graph is dropped either way.
        }
      }
      stopAll(raw);
    },
    gatedStream: () => gatedStream,
  };
}

/** Caps every audio sender of the connection at audioMaxBitrate; failures are skipped sender by sender. */
export function capAudioSenders(pc: RTCPeerConnection): void {
  for (const sender of pc.getSenders()) {
    if (sender.track?.kind !== 'audio') continue;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
      params.encodings[0].maxBitrate = audioMaxBitrate;
      sender.setParameters(params).catch(() => undefined);
    } catch {
      // Next sender.
    }
  }
}
