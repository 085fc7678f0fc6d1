// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { audioMaxBitrate, capAudioSenders, createMicrophone, micConstraints } from './mic';
import { asStream, domError, fakeGate, FakeStream, FakeTrack, micStream } from './testFakes';

type Outcome = 'ok' | string;

/** A microphone whose getUserMedia answers the given outcomes in turn. */
function mic(outcomes: Outcome[], opts: { gateThrows?: boolean } = {}) {
  const calls: MediaStreamConstraints[] = [];
  const captured: FakeStream[] = [];
  const log: string[] = [];
  const onMicError = vi.fn();
  const onMicEnded = vi.fn();
  const gates: ReturnType<typeof fakeGate>[] = [];
  const m = createMicrophone({
    getUserMedia: async (c) => {
      calls.push(c);
      log.push('gum');
      const o = outcomes.shift() ?? 'ok';
      if (o !== 'ok') throw domError(o);
      const s = micStream();
      captured.push(s);
      return asStream(s);
    },
    getSupportedConstraints: () => ({}),
    createGate: (s) => {
      if (opts.gateThrows) throw domError('TypeError');
      const g = fakeGate(s);
      gates.push(g);
      return g;
    },
    wait: async (ms) => {
      log.push(`wait ${ms}`);
    },
    onMicError,
    onMicEnded,
  });
  return { m, calls, captured, log, onMicError, onMicEnded, gates };
}

const firstConstraints = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };

describe('micConstraints', () => {
  it.each([
    [{}, firstConstraints],
    [{ voiceIsolation: false }, firstConstraints],
    [{ voiceIsolation: true }, { ...firstConstraints, voiceIsolation: true }],
  ])('with supported %j', (supported, expected) => {
    expect(micConstraints(supported)).toEqual(expected);
  });
});

describe('ensureMic retry table', () => {
  it.each([
    // first failure, second outcome, expected getUserMedia log, resolves, error reported
    ['NotAllowedError', null, ['gum'], false, 'NotAllowedError'],
    ['AbortError', null, ['gum'], false, 'AbortError'],
    ['OverconstrainedError', 'ok', ['gum', 'gum'], true, null],
    ['ConstraintNotSatisfiedError', 'ok', ['gum', 'gum'], true, null],
    ['NotFoundError', 'NotFoundError', ['gum', 'gum'], false, 'NotFoundError'],
    ['NotReadableError', 'ok', ['gum', 'wait 200', 'gum'], true, null],
    ['NotReadableError', 'NotAllowedError', ['gum', 'wait 200', 'gum'], false, 'NotAllowedError'],
  ])('%s then %s', async (first, second, expectedLog, resolves, reported) => {
    const t = mic(second === null ? [first] : [first, second]);
    const p = t.m.ensureMic();
    if (resolves) expect(await p).toBe(t.gates.at(-1)!.stream);
    else await expect(p).rejects.toMatchObject({ name: reported });
    expect(t.log).toEqual(expectedLog);
    expect(t.calls[0]).toEqual({ audio: firstConstraints, video: false });
    if (t.calls[1]) expect(t.calls[1]).toEqual({ audio: true, video: false });
    expect(t.onMicError).toHaveBeenCalledTimes(reported ? 1 : 0);
    if (reported) expect(t.onMicError.mock.calls[0][0]).toMatchObject({ name: reported });
  });

  it('a gate that cannot be built stops the capture and fails with that error', async () => {
    const t = mic(['ok'], { gateThrows: true });
    await expect(t.m.ensureMic()).rejects.toMatchObject({ name: 'TypeError' });
    expect(t.captured[0].tracks.every((tr) => tr.stopped)).toBe(true);
    expect(t.m.gatedStream()).toBeNull();
  });
});

describe('ensureMic sharing, mute and release', () => {
  it('two calls before the first settles open the device once and get the same stream; later calls reuse it', async () => {
    const t = mic(['ok']);
    const [a, b] = await Promise.all([t.m.ensureMic(), t.m.ensureMic()]);
    expect(a).toBe(b);
    expect(await t.m.ensureMic()).toBe(a);
    expect(t.calls).toHaveLength(1);
  });

  it('mute disables the gated track only; a release ends it, so the next microphone starts unmuted', async () => {
    const t = mic([]);
    const s = await t.m.ensureMic();
    t.m.setMicMuted(true);
    expect(t.m.isMicMuted()).toBe(true);
    expect(s.getAudioTracks()[0].enabled).toBe(false);
    expect(t.captured[0].tracks[0].enabled).toBe(true);
    t.m.setMicMuted(false);
    expect(s.getAudioTracks()[0].enabled).toBe(true);
    t.m.setMicMuted(true);
    await t.m.release();
    expect(t.m.isMicMuted()).toBe(false);
    const next = await t.m.ensureMic();
    expect(t.m.isMicMuted()).toBe(false);
    expect(next.getAudioTracks()[0].enabled).toBe(true);
  });

  it.each([
    ['muted while the prompt is open', async (t: ReturnType<typeof mic>) => {
      const asked = t.m.ensureMic();
      t.m.setMicMuted(true);
      return asked;
    }],
    ['muted, then the device ends and a new one is captured', async (t: ReturnType<typeof mic>) => {
      await t.m.ensureMic();
      t.m.setMicMuted(true);
      t.captured[0].tracks[0].end();
      return t.m.ensureMic();
    }],
  ])('a microphone captured after the user %s starts muted', async (_name, act) => {
    const t = mic([]);
    const s = await act(t);
    expect(s.getAudioTracks()[0].enabled).toBe(false);
    expect(t.m.isMicMuted()).toBe(true);
    t.m.setMicMuted(false);
    expect(s.getAudioTracks()[0].enabled).toBe(true);
  });

  it('release closes the gate, stops the device and lets the next call capture anew', async () => {
    const t = mic([]);
    await t.m.ensureMic();
    await t.m.release();
    expect(t.gates[0].closed).toBe(1);
    expect(t.captured[0].tracks[0].stopped).toBe(true);
    expect(t.m.gatedStream()).toBeNull();
    await t.m.ensureMic();
    expect(t.calls).toHaveLength(2);
  });

  it('a capture that lands after release is stopped at once, and a new request is not held up by it', async () => {
    let answer!: (s: MediaStream) => void;
    const stale = micStream();
    const gates: unknown[] = [];
    const onMicError = vi.fn();
    let n = 0;
    const m = createMicrophone({
      getUserMedia: () =>
        n++ === 0 ? new Promise<MediaStream>((r) => (answer = r)) : Promise.resolve(asStream(micStream())),
      getSupportedConstraints: () => ({}),
      createGate: (s) => {
        gates.push(s);
        return fakeGate(s);
      },
      onMicError,
    });
    const first = m.ensureMic();
    await m.release();
    const second = await m.ensureMic();
    answer(asStream(stale));
    await expect(first).rejects.toMatchObject({ name: 'AbortError' });
    expect(stale.tracks[0].stopped).toBe(true);
    expect(m.gatedStream()).toBe(second);
    expect(gates).toHaveLength(1);
    expect(onMicError).not.toHaveBeenCalled();
  });

  it('a microphone being released is unavailable at once: a call meanwhile captures anew', async () => {
    let closing!: () => void;
    const captured: FakeStream[] = [];
    const m = createMicrophone({
      getUserMedia: async () => {
        const s = micStream();
        captured.push(s);
        return asStream(s);
      },
      getSupportedConstraints: () => ({}),
      createGate: (s) => ({ ...fakeGate(s), close: () => new Promise<void>((r) => (closing = r)) }),
    });
    const old = await m.ensureMic();
    const releasing = m.release();
    expect(m.gatedStream()).toBeNull();
    expect(m.isMicMuted()).toBe(false);
    const fresh = await m.ensureMic();
    expect(fresh).not.toBe(old);
    expect(captured).toHaveLength(2);
    closing();
    await releasing;
    expect(captured[0].tracks[0].stopped).toBe(true);
    expect(captured[1].tracks[0].stopped).toBe(false);
    expect(m.gatedStream()).toBe(fresh);
  });

  it.each([
    // the failure of each attempt made; the release lands while the last one is pending
    [['NotAllowedError']],
    [['NotReadableError']],
    [['OverconstrainedError', 'NotAllowedError']],
  ])('failures %j landing after a release are not reported, and no attempt follows', async (failures) => {
    const releaseAt = failures.length;
    const answers: Array<(err: Error) => void> = [];
    const onMicError = vi.fn();
    const m = createMicrophone({
      getUserMedia: () => new Promise<MediaStream>((_r, reject) => answers.push(reject)),
      getSupportedConstraints: () => ({}),
      createGate: fakeGate,
      wait: async () => {},
      onMicError,
    });
    const asked = m.ensureMic();
    for (let i = 0; i < failures.length; i++) {
      for (let k = 0; k < 20 && answers.length <= i; k++) await Promise.resolve();
      expect(answers).toHaveLength(i + 1);
      if (i + 1 === releaseAt) await m.release();
      answers[i](domError(failures[i]));
    }
    await expect(asked).rejects.toBeDefined();
    expect(answers).toHaveLength(failures.length);
    expect(onMicError).not.toHaveBeenCalled();
  });

  it('the device ending is reported once, the gate is closed and the next call captures anew', async () => {
    const t = mic([]);
    await t.m.ensureMic();
    t.captured[0].tracks[0].end();
    expect(t.onMicEnded).toHaveBeenCalledTimes(1);
    expect(t.gates[0].closed).toBe(1);
    expect(t.m.gatedStream()).toBeNull();
    await t.m.ensureMic();
    expect(t.calls).toHaveLength(2);
    // The old device's late events do not touch the new microphone.
    t.captured[0].tracks[0].end();
    expect(t.m.gatedStream()).not.toBeNull();
  });

  it('the gated track ending forgets the microphone without closing the gate', async () => {
    const t = mic([]);
    const s = await t.m.ensureMic();
    (s.getAudioTracks()[0] as unknown as FakeTrack).end();
    expect(t.m.gatedStream()).toBeNull();
    expect(t.gates[0].closed).toBe(0);
    expect(t.onMicEnded).not.toHaveBeenCalled();
  });
});

describe('capAudioSenders', () => {
  const sender = (kind: 'audio' | 'video' | null, encodings: RTCRtpEncodingParameters[] | undefined, fail = false) => {
    const s = {
      track: kind ? new FakeTrack(kind) : null,
      written: null as RTCRtpSendParameters | null,
      getParameters: () => {
        if (fail) throw new Error('closed');
        return { encodings } as RTCRtpSendParameters;
      },
      setParameters: async (p: RTCRtpSendParameters) => {
        s.written = p;
      },
    };
    return s;
  };

  it('sets 64,000 bit/s on the first encoding of every audio sender, skipping failures and other kinds', () => {
    const senders = [
      sender('audio', undefined),
      sender('audio', [], true),
      sender('audio', []),
      sender('audio', [{ maxBitrate: 10 }, { maxBitrate: 20 }]),
      sender('video', [{}]),
      sender(null, [{}]),
    ];
    capAudioSenders({ getSenders: () => senders } as unknown as RTCPeerConnection);
    expect(senders.map((s) => s.written?.encodings)).toEqual([
      [{ maxBitrate: audioMaxBitrate }],
      undefined,
      [{ maxBitrate: audioMaxBitrate }],
      [{ maxBitrate: audioMaxBitrate }, { maxBitrate: 20 }],
      undefined,
      undefined,
    ]);
  });
});
