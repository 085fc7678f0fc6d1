// Noise gate over the microphone: an analyser measures the level every tick and a
// gain node opens or closes the path to the output stream.

export interface NoiseGateOptions {
  threshold?: number | null;
  hangoverMs?: number | null;
  rampTimeConstant?: number | null;
  tickMs?: number | null;
}

export interface NoiseGate {
  /** The gated output: one audio track from the graph's media-stream destination. */
  stream: MediaStream;
  /** Stops the timer and tears the graph down; the input tracks stay running. */
  close: () => Promise<void>;
}

/** What the gate takes from the platform; tests give their own clock and timer. */
export interface NoiseGateEnv {
  createContext?: () => AudioContext;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export const NOISE_GATE_DEFAULTS = {
  threshold: 0.022,
  hangoverMs: 320,
  rampTimeConstant: 0.035,
  tickMs: 25,
} as const;

export const GATE_FFT_SIZE = 1024;

const pick = (value: number | null | undefined, fallback: number): number => (value ?? fallback);

/** Root mean square of the samples. */
export function rms(samples: Float32Array): number {
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return samples.length ? Math.sqrt(sum / samples.length) : 0;
}

export function createNoiseGate(input: MediaStream, options: NoiseGateOptions = {}, env: NoiseGateEnv = {}): NoiseGate {
  const threshold = pick(options.threshold, NOISE_GATE_DEFAULTS.threshold);
  const hangoverMs = pick(options.hangoverMs, NOISE_GATE_DEFAULTS.hangoverMs);
  const rampTimeConstant = pick(options.rampTimeConstant, NOISE_GATE_DEFAULTS.rampTimeConstant);
  const tickMs = pick(options.tickMs, NOISE_GATE_DEFAULTS.tickMs);
  const now = env.now ?? (() => performance.now());
  const startTimer = env.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
  const stopTimer = env.clearInterval ?? ((h: unknown) => clearInterval(h as ReturnType<typeof setInterval>));

  const ctx = env.createContext ? env.createContext() : new AudioContext();
  const source = ctx.createMediaStreamSource(input);
  const analyser = ctx.createAnalyser();
  analyser.fftSize = GATE_FFT_SIZE;
  const gain = ctx.createGain();
  gain.gain.value = 1;
  const destination = ctx.createMediaStreamDestination();
  source.connect(analyser);
  source.connect(gain);
  gain.connect(destination);

  const buffer = new Float32Array(GATE_FFT_SIZE);
  let lastLoudAt = now();
  let state: 0 | 1 = 1;
  let timer: unknown = null;

  const tick = () => {
    if (ctx.state === 'closed') return;
    const t = now();
    analyser.getFloatTimeDomainData(buffer);
    if (rms(buffer) >= threshold) lastLoudAt = t;
    const target: 0 | 1 = t - lastLoudAt < hangoverMs ? 1 : 0;
    if (target === state) return;
    state = target;
    try {
      gain.gain.setTargetAtTime(target, ctx.currentTime, rampTimeConstant);
    } catch {
      gain.gain.value = target;
    }
  };

  timer = startTimer(tick, tickMs);
  tick();
  if (ctx.state === 'suspended') ctx.resume().catch(() => undefined);

  const close = async () => {
    if (timer !== null) stopTimer(timer);
    timer = null;
    for (const node of [source, analyser, gain]) {
      try {
        node.disconnect();
      } catch {
        // Already disconnected.
      }
    }
    try {
      await ctx.close();
    } catch {
      // Closing twice or a context the platform already dropped.
    }
  };

  return { stream: destination.stream, close };
}
