// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createNoiseGate, rms, type NoiseGateOptions } from './noiseGate';

/** A fake audio graph whose analyser reads `level` as a constant signal. */
function fakeGraph() {
  const g = {
    level: 0,
    state: 'running' as AudioContextState,
    scheduled: [] as Array<[number, number, number]>,
    disconnected: [] as string[],
    closed: 0,
    resumed: 0,
    throwOnSchedule: false,
    gainValue: 1,
    fftSize: 0,
  };
  const node = (name: string) => ({ connect: vi.fn(), disconnect: () => g.disconnected.push(name) });
  const outStream = { id: 'gated' } as unknown as MediaStream;
  const ctx = {
    get state() {
      return g.state;
    },
    currentTime: 7,
    createMediaStreamSource: () => node('source'),
    createAnalyser: () => ({
      ...node('analyser'),
      set fftSize(v: number) {
        g.fftSize = v;
      },
      getFloatTimeDomainData: (buf: Float32Array) => buf.fill(g.level),
    }),
    createGain: () => ({
      ...node('gain'),
      gain: {
        set value(v: number) {
          g.gainValue = v;
        },
        get value() {
          return g.gainValue;
        },
        setTargetAtTime: (v: number, at: number, tc: number) => {
          if (g.throwOnSchedule) throw new Error('nope');
          g.scheduled.push([v, at, tc]);
        },
      },
    }),
    createMediaStreamDestination: () => ({ stream: outStream }),
    resume: () => {
      g.resumed++;
      return Promise.reject(new Error('no gesture'));
    },
    close: async () => {
      g.closed++;
      g.state = 'closed';
    },
  };
  return { g, ctx: ctx as unknown as AudioContext, outStream };
}

/** A gate on a manual clock: tick(ms) advances time by ms and runs the timer once per tickMs. */
function gateOnClock(options: NoiseGateOptions = {}, setup?: (g: ReturnType<typeof fakeGraph>['g']) => void) {
  const graph = fakeGraph();
  setup?.(graph.g);
  let now = 1000;
  let fn: (() => void) | null = null;
  let period = 0;
  const cleared: unknown[] = [];
  const gate = createNoiseGate({} as MediaStream, options, {
    createContext: () => graph.ctx,
    now: () => now,
    setInterval: (f, ms) => {
      fn = f;
      period = ms;
      return 'timer';
    },
    clearInterval: (h) => cleared.push(h),
  });
  const advance = (ms: number) => {
    for (let t = 0; t < ms; t += period) {
      now += period;
      fn?.();
    }
  };
  /** Runs ticks until the gate's scheduled state changes; answers the elapsed ms or -1. */
  const untilChange = (limitMs: number) => {
    const before = graph.g.scheduled.length;
    for (let t = period; t <= limitMs; t += period) {
      now += period;
      fn?.();
      if (graph.g.scheduled.length !== before) return t;
    }
    return -1;
  };
  return { ...graph, gate, advance, untilChange, period: () => period, cleared };
}

describe('rms', () => {
  it.each([
    [[0, 0, 0, 0], 0],
    [[0.5, -0.5, 0.5, -0.5], 0.5],
    [[1, 0, 0, 0], 0.5],
  ])('of %j is %d', (samples, expected) => {
    expect(rms(Float32Array.from(samples))).toBeCloseTo(expected, 6);
  });
});

describe('createNoiseGate', () => {
  it('builds the graph with a 1,024-point analyser, starts the 25 ms timer and outputs the destination stream', () => {
    const { gate, g, outStream, period } = gateOnClock();
    expect(g.fftSize).toBe(1024);
    expect(period()).toBe(25);
    expect(gate.stream).toBe(outStream);
    expect(g.gainValue).toBe(1);
  });

  it('stays open for the hangover in silence from the start, then closes with the ramp', () => {
    const { g, untilChange } = gateOnClock();
    g.level = 0;
    // Closes on the first tick that finds the last loud moment (creation) 320 ms old.
    expect(untilChange(1000)).toBe(325);
    expect(g.scheduled).toEqual([[0, 7, 0.035]]);
  });

  it.each([
    // 0.5 is exact in 32-bit samples, so the comparison itself is what is tested.
    ['exactly at the threshold opens', 0.5, true],
    ['just below the threshold stays closed', 0.4999, false],
  ])('a window %s', (_name, level, opens) => {
    const { g, advance } = gateOnClock({ threshold: 0.5 });
    advance(400);
    expect(g.scheduled.at(-1)?.[0]).toBe(0);
    g.level = level;
    advance(25);
    expect(g.scheduled.at(-1)?.[0]).toBe(opens ? 1 : 0);
  });

  it('keeps the gate open until 320 ms after the last loud tick, a loud tick extending it', () => {
    const { g, advance, untilChange } = gateOnClock();
    g.level = 0.1;
    advance(100);
    g.level = 0;
    advance(200);
    g.level = 0.1;
    advance(25); // one loud tick inside the hangover
    g.level = 0;
    expect(g.scheduled).toEqual([]);
    expect(untilChange(1000)).toBe(325);
    expect(g.scheduled).toEqual([[0, 7, 0.035]]);
  });

  it('schedules only on changes', () => {
    const { g, advance } = gateOnClock();
    advance(1000);
    expect(g.scheduled).toHaveLength(1);
    g.level = 1;
    advance(100);
    expect(g.scheduled.map(([v]) => v)).toEqual([0, 1]);
  });

  it('sets the value directly when scheduling throws, closing and opening', () => {
    const { g, advance } = gateOnClock({}, (graph) => {
      graph.throwOnSchedule = true;
    });
    advance(1000);
    expect(g.gainValue).toBe(0);
    g.level = 1;
    advance(25);
    expect(g.gainValue).toBe(1);
    expect(g.scheduled).toEqual([]);
  });

  it('takes given options, keeps a given 0 and treats null as the default', () => {
    const { g, advance, period } = gateOnClock({ hangoverMs: 0, tickMs: null, threshold: 0.5 });
    expect(period()).toBe(25);
    // With no hangover the first (silent) tick at creation already closes the gate.
    expect(g.scheduled).toEqual([[0, 7, 0.035]]);
    // A zero hangover never opens: a loud window is 0 ms old, not less than 0 ms.
    g.level = 0.5;
    advance(100);
    expect(g.scheduled.map(([v]) => v)).toEqual([0]);
  });

  it('asks a suspended context to resume, ignoring a refusal', () => {
    const { g } = gateOnClock({}, (gg) => {
      gg.state = 'suspended';
    });
    expect(g.resumed).toBe(1);
  });

  it('close stops the timer, disconnects the nodes, closes the context and ticks no more', async () => {
    const { gate, g, cleared, advance } = gateOnClock();
    await gate.close();
    expect(cleared).toEqual(['timer']);
    expect(g.disconnected).toEqual(['source', 'analyser', 'gain']);
    expect(g.closed).toBe(1);
    advance(1000);
    expect(g.scheduled).toEqual([]);
  });
});
