import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Socket } from 'socket.io-client';
import { CONNECT_BOUND_MS, createVoiceRtc, sdpSessionId } from './voiceRtc';
import { FakePc, FakeSocket, remoteSdp, settle } from './rtcFakes';
import { asStream, domError, fakeGate, FakeStream, FakeTrack, micStream } from './testFakes';

const CH = 10;
const ME = 5;
const peer = (userId: unknown) => ({ userId, email: `u${userId}@x`, username: `u${userId}`, avatar_url: null }) as never;

const vp9 = { mimeType: 'video/VP9', clockRate: 90000 };
const vp8 = { mimeType: 'video/VP8', clockRate: 90000 };
const vp9b = { mimeType: 'video/vp9', clockRate: 90000, sdpFmtpLine: 'profile-id=2' };
const h264 = { mimeType: 'video/H264', clockRate: 90000 };

function setup(opts: { micFails?: string; onWait?: (ms: number) => Promise<unknown>; holdMic?: Promise<unknown> } = {}) {
  FakePc.all = [];
  let micFails = opts.micFails;
  const socket = new FakeSocket();
  const s = socket as unknown as Socket;
  const audioHost = document.createElement('div');
  const videoParent = document.createElement('div');
  document.body.appendChild(videoParent);
  const waits: number[] = [];
  const hooks = {
    getLocalUserId: () => ME,
    getRemoteVideoParent: () => videoParent,
    onMicError: vi.fn(),
    onScreenError: vi.fn(),
    onLocalScreen: vi.fn(),
    onScreenEnded: vi.fn(),
    onStopWatchingRemote: vi.fn(),
    onMicEnded: vi.fn(),
  };
  const mics: FakeStream[] = [];
  const timers: { run: () => void; ms: number; cleared: boolean }[] = [];
  const getUserMedia = vi.fn(async () => {
    if (opts.holdMic) await opts.holdMic;
    if (micFails) throw domError(micFails);
    const m = micStream();
    mics.push(m);
    return asStream(m);
  });
  const getDisplayMedia = vi.fn(async () => asStream(new FakeStream([new FakeTrack('video')])));
  const rtc = createVoiceRtc(hooks, {
    createPeerConnection: (c) => new FakePc(c) as unknown as RTCPeerConnection,
    getUserMedia,
    getSupportedConstraints: () => ({}),
    createGate: fakeGate,
    getDisplayMedia,
    getSenderCapabilities: () => ({ codecs: [vp8, vp9, h264, vp9b], headerExtensions: [] }) as RTCRtpCapabilities,
    getReceiverCapabilities: () => ({ codecs: [vp8, h264, vp9], headerExtensions: [] }) as RTCRtpCapabilities,
    wait: async (ms) => {
      waits.push(ms);
      await opts.onWait?.(ms);
    },
    createStream: (tracks) => asStream(new FakeStream(tracks as unknown as FakeTrack[])),
    audioHost: () => audioHost,
    setTimer: (run, ms) => {
      const timer = { run, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimer: (h) => {
      (h as { cleared: boolean }).cleared = true;
    },
  });
  rtc.attachSignaling(s);
  /** Runs the timers that are due after ms more (the engine's only timers are its connect bounds). */
  const elapse = (ms: number) => {
    for (const timer of [...timers]) {
      timer.ms -= ms;
      if (!timer.cleared && timer.ms <= 0) {
        timer.cleared = true;
        timer.run();
      }
    }
  };
  const pcOf = (i: number) => FakePc.all[i];
  /** This side is in the call with `ids` already there when it joined (no offers from the list). */
  const inCall = async (ids: number[] = []) => {
    await rtc.startAsJoiner(s, CH, []);
    for (const id of ids) socket.fire('voice-peer-joined', { channelId: CH, userId: id });
  };
  const offerFrom = async (fromUserId: unknown, extra: Record<string, unknown> = {}) => {
    socket.fire('voice-webrtc-offer', { fromUserId, channelId: CH, sdp: remoteSdp('offer'), ...extra });
    await settle();
  };
  const micWorks = () => {
    micFails = undefined;
  };
  return { rtc, s, socket, hooks, getUserMedia, getDisplayMedia, audioHost, videoParent, waits, mics, pcOf, inCall, offerFrom, elapse, timers, micWorks };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('sdpSessionId', () => {
  it.each([
    ['v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\n', '4611731400430051336'],
    ['v=0\r\ns=-\r\n', null],
  ])('%j', (sdp, id) => expect(sdpSessionId(sdp)).toBe(id));
});

describe('startAsJoiner', () => {
  it('offers once to each listed member in order, skipping oneself and repeats, with the STUN server and a receive-only video section', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7), peer(ME), peer(3), peer(7), peer('x')]);
    const offers = t.socket.sentOf('voice-webrtc-offer');
    expect(offers.map((o) => o.targetUserId)).toEqual([7, 3]);
    expect(offers[0]).toMatchObject({ channelId: CH, sdp: { type: 'offer' } });
    expect(FakePc.all).toHaveLength(2);
    const pc = t.pcOf(0);
    expect(pc.config.iceServers).toHaveLength(1);
    expect(String(pc.config.iceServers![0].urls)).toMatch(/^stun:/);
    expect(pc.transceivers.map((x) => x.direction)).toEqual(['sendrecv', 'recvonly:video']);
    // A sharer answering with its screen sends with the offer's first codec: VP9.
    expect(pc.transceivers[1].codecPrefs?.map((c) => c.mimeType)).toEqual(['video/VP9', 'video/VP8', 'video/H264']);
    expect(pc.getSenders()[0].written?.encodings?.[0].maxBitrate).toBe(64_000);
    expect(t.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('with a failing microphone reports it and still offers, to receive only', async () => {
    const t = setup({ micFails: 'NotAllowedError' });
    await t.rtc.startAsJoiner(t.s, CH, [peer(7), peer(3)]);
    expect(t.hooks.onMicError).toHaveBeenCalledTimes(1);
    expect(t.socket.sentOf('voice-webrtc-offer').map((o) => o.targetUserId)).toEqual([7, 3]);
    expect(t.pcOf(0).transceivers.map((x) => x.direction)).toEqual(['recvonly:audio', 'recvonly:video']);
    // Heard when the member's audio arrives.
    const a = new FakeTrack('audio');
    t.pcOf(0).fireTrack(a, [new FakeStream([a])]);
    expect(t.audioHost.querySelectorAll('audio[data-remote-user="7"]')).toHaveLength(1);
  });

  it('makes no offers when the call ended while the microphone was opening', async () => {
    const t = setup();
    const joining = t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    await t.rtc.dispose();
    await expect(joining).rejects.toMatchObject({ name: 'AbortError' });
    expect(t.socket.sentOf('voice-webrtc-offer')).toEqual([]);
  });

  it('sends local candidates as they come and not the end of candidates', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    const pc = t.pcOf(0);
    const cand = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' };
    pc.fireCandidate(cand);
    pc.fireCandidate(null);
    expect(t.socket.sentOf('voice-webrtc-ice')).toEqual([{ targetUserId: 7, channelId: CH, candidate: cand }]);
  });
});

describe('incoming offers', () => {
  it.each([
    ['no call under way', { channelId: CH }, false],
    ['another channel', { channelId: CH + 1 }, true],
    ['a fractional channel id', { channelId: 10.5 }, true],
    ['a non-integer sender', { fromUserId: 'abc' }, true],
    ['oneself as sender', { fromUserId: ME }, true],
    ['a sender who is not in the call', { fromUserId: 99 }, true],
    ['an answer sent as an offer', { sdp: remoteSdp('answer') }, true],
    ['a description without sdp text', { sdp: { type: 'offer' } }, true],
  ])('are dropped for %s: no answer, no connection, no microphone opened', async (_name, extra, joined) => {
    const t = setup();
    if (joined) await t.inCall([2]);
    const micCalls = t.getUserMedia.mock.calls.length;
    await t.offerFrom(2, extra);
    expect(t.getUserMedia.mock.calls.length).toBe(micCalls);
    expect(t.socket.sentOf('voice-webrtc-answer')).toEqual([]);
    expect(FakePc.all).toHaveLength(0);
  });

  it('from a member create one connection, answered with the microphone; a second offer reuses it', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    await t.offerFrom(2);
    expect(FakePc.all).toHaveLength(1);
    const answers = t.socket.sentOf('voice-webrtc-answer');
    expect(answers).toHaveLength(2);
    expect(answers[0]).toMatchObject({ targetUserId: 2, channelId: CH, sdp: { type: 'answer' } });
    const pc = t.pcOf(0);
    expect(pc.getSenders().filter((x) => x.track?.kind === 'audio')).toHaveLength(1);
    expect(pc.getSenders()[0].written?.encodings?.[0].maxBitrate).toBe(64_000);
  });

  it('a member who left is no longer answered; one who comes back is', async () => {
    const t = setup();
    await t.inCall([2]);
    t.socket.fire('voice-peer-left', { channelId: CH, userId: 2 });
    t.rtc.removePeer(2);
    await t.offerFrom(2);
    expect(t.socket.sentOf('voice-webrtc-answer')).toHaveLength(0);
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 2 });
    await t.offerFrom(2);
    expect(t.socket.sentOf('voice-webrtc-answer')).toHaveLength(1);
  });

  it('a member announced again on the same connection keeps it, and its leave removes it', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'one') });
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 2 });
    // A renegotiation on the same peer connection keeps its session.
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'one') });
    expect(FakePc.all).toHaveLength(1);
    t.socket.fire('voice-peer-left', { channelId: CH, userId: 2 });
    expect(t.rtc.removePeer(2)).toBe(true);
    expect(t.pcOf(0).closed).toBe(true);
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'one') });
    expect(FakePc.all).toHaveLength(1);
  });

  it('a member back on a new connection gets a fresh connection, and the late leave of the old one keeps it', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'old') });
    const old = t.pcOf(0);
    // Back on a new realtime connection: announced again, then offers from a new peer connection.
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 2 });
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'new') });
    expect(old.closed).toBe(true);
    const fresh = t.pcOf(1);
    expect(fresh.remoteDescription?.sdp).toContain(' new ');
    // The old connection's leave arrives late; the session then asks to remove the peer.
    t.socket.fire('voice-peer-left', { channelId: CH, userId: 2 });
    expect(t.rtc.removePeer(2)).toBe(false);
    expect(fresh.closed).toBe(false);
    await t.offerFrom(2, { sdp: remoteSdp('offer', 'new') });
    expect(FakePc.all).toHaveLength(2);
    // A real leave afterwards removes it.
    await settle();
    t.socket.fire('voice-peer-left', { channelId: CH, userId: 2 });
    expect(t.rtc.removePeer(2)).toBe(true);
    expect(fresh.closed).toBe(true);
  });

  it('a member offering from a new connection keeps the screen being watched: its new track shows the tile', async () => {
    const t = setup();
    await t.inCall([7]);
    await t.offerFrom(7, { sdp: remoteSdp('offer', 'old') });
    const tile = () => t.videoParent.querySelectorAll<HTMLElement>('.remote-video-wrap[data-remote-user="7"]');
    const v = new FakeTrack('video');
    t.pcOf(0).fireTrack(v, [new FakeStream([v])]);
    t.rtc.watchRemoteScreen(7);
    expect(tile()).toHaveLength(1);
    await t.offerFrom(7, { sdp: remoteSdp('offer', 'new') });
    expect(t.pcOf(0).closed).toBe(true);
    expect(tile()).toHaveLength(0);
    v.end();
    const again = new FakeTrack('video');
    const stream = new FakeStream([again]);
    t.pcOf(1).fireTrack(again, [stream]);
    expect(tile()).toHaveLength(1);
    expect(tile()[0].querySelector('video')!.srcObject).toBe(stream);
  });
});

describe('connections that do not connect', () => {
  /** This side joined with member 7, whose connection got the answer of a remote session. */
  async function answered(session = 'one') {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer', session) });
    await settle();
    return t;
  }
  const replaced = (t: ReturnType<typeof setup>) => {
    expect(t.pcOf(0).closed).toBe(true);
    expect(FakePc.all).toHaveLength(2);
    expect(t.socket.sentOf('voice-webrtc-offer').map((o) => o.targetUserId)).toEqual([7, 7]);
    expect(t.pcOf(1).signalingState).toBe('have-local-offer');
  };

  it('an answer from another remote connection than the one applied is not applied: the old connection is replaced and offered anew', async () => {
    // The first answer answered the previous call's offer; the member's real answer follows it.
    const t = await answered('previous-call');
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer', 'this-call') });
    await settle();
    expect(t.pcOf(0).log.filter((l) => l === 'remote answer')).toHaveLength(1);
    replaced(t);
    // The new connection takes the answer to its own offer.
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer', 'fresh') });
    await settle();
    expect(t.pcOf(1).signalingState).toBe('stable');
    expect(FakePc.all).toHaveLength(2);
  });

  it('an answer from another remote connection leaves a connected connection alone', async () => {
    const t = await answered('one');
    t.pcOf(0).setConnectionState('connected');
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer', 'other') });
    await settle();
    expect(t.pcOf(0).closed).toBe(false);
    expect(t.pcOf(0).remoteDescription?.sdp).toContain(' one ');
    expect(FakePc.all).toHaveLength(1);
  });

  it(`a connection with its answer that has not connected ${CONNECT_BOUND_MS} ms later is replaced; a connected one is kept`, async () => {
    const t = await answered();
    t.elapse(CONNECT_BOUND_MS - 1);
    expect(FakePc.all).toHaveLength(1);
    t.elapse(1);
    await settle();
    replaced(t);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer', 'two') });
    await settle();
    t.pcOf(1).setConnectionState('connected');
    t.elapse(CONNECT_BOUND_MS);
    await settle();
    expect(FakePc.all).toHaveLength(2);
    expect(t.pcOf(1).closed).toBe(false);
  });

  it('no bound runs for a connection still waiting for its answer, nor after the call ends', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    t.elapse(10 * CONNECT_BOUND_MS);
    expect(FakePc.all).toHaveLength(1);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer') });
    await settle();
    await t.rtc.dispose();
    t.elapse(CONNECT_BOUND_MS);
    await settle();
    expect(FakePc.all).toHaveLength(1);
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(1);
  });

  it('a failed connection is replaced by the side that offered; the answering side restarts ICE and sends nothing', async () => {
    const t = await answered();
    t.pcOf(0).setConnectionState('failed');
    await settle();
    replaced(t);
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 2 });
    await t.offerFrom(2);
    const answering = t.pcOf(2);
    const sent = t.socket.sent.length;
    answering.setConnectionState('failed');
    await settle();
    expect(answering.restarts).toBe(1);
    expect(answering.closed).toBe(false);
    expect(t.socket.sent.length).toBe(sent);
  });

  it('a replaced connection keeps the screen being watched and carries this side\'s share', async () => {
    const t = await answered();
    await t.rtc.startScreenShare(t.s, CH);
    const screenTrack = () => t.pcOf(1).getSenders().find((x) => x.track?.kind === 'video');
    const v = new FakeTrack('video');
    t.pcOf(0).fireTrack(v, [new FakeStream([v])]);
    t.rtc.watchRemoteScreen(7);
    expect(t.videoParent.querySelectorAll('.remote-video-wrap')).toHaveLength(1);
    t.pcOf(0).setConnectionState('failed');
    await settle();
    expect(t.videoParent.querySelectorAll('.remote-video-wrap')).toHaveLength(0);
    expect(screenTrack()).toBeDefined();
    // The closed connection's track ends afterwards, as the platform ends received tracks.
    v.end();
    const again = new FakeTrack('video');
    t.pcOf(1).fireTrack(again, [new FakeStream([again])]);
    expect(t.videoParent.querySelectorAll('.remote-video-wrap[data-remote-user="7"]')).toHaveLength(1);
  });
});

describe('the microphone during the call', () => {
  it('a microphone captured after the device ended goes muted to every connection: in place of the dead track, and to a newcomer', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    const old = t.pcOf(0).getSenders()[0];
    const dead = old.track;
    t.rtc.setMicMuted(true);
    t.mics[0].tracks[0].end();
    expect(t.hooks.onMicEnded).toHaveBeenCalledTimes(1);
    // A newcomer offers: its answer opens a new microphone.
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 3 });
    await t.offerFrom(3);
    expect(t.getUserMedia).toHaveBeenCalledTimes(2);
    const fresh = t.pcOf(1).getSenders().find((x) => x.track?.kind === 'audio')!.track as FakeTrack;
    expect(fresh).not.toBe(dead);
    expect(fresh.enabled).toBe(false);
    expect(old.track).toBe(fresh);
    expect(t.pcOf(0).getSenders().filter((x) => x.track?.kind === 'audio')).toHaveLength(1);
    // Only the newcomer's answer was sent: a replaced track needs no new exchange.
    expect(t.socket.sentOf('voice-webrtc-offer')).toEqual([]);
    t.rtc.setMicMuted(false);
    expect(fresh.enabled).toBe(true);
  });

  it('a member without a microphone answers to receive only; a microphone that comes later is added to every connection and offered', async () => {
    const t = setup({ micFails: 'NotFoundError' });
    await t.inCall([2, 3]);
    await t.offerFrom(2);
    await t.offerFrom(3);
    expect(t.socket.sentOf('voice-webrtc-answer').map((a) => a.targetUserId)).toEqual([2, 3]);
    expect(FakePc.all.every((pc) => pc.getSenders().every((x) => !x.track))).toBe(true);
    t.micWorks();
    // The next attempt (here a renegotiation from member 2) finds the microphone.
    await t.offerFrom(2);
    for (const pc of FakePc.all) expect(pc.getSenders().filter((x) => x.track?.kind === 'audio')).toHaveLength(1);
    expect(t.socket.sentOf('voice-webrtc-offer').map((o) => o.targetUserId)).toContain(3);
  });

  it.each([
    [
      "the joiner's offer to the next member",
      'holdOffer' as const,
      async (t: ReturnType<typeof setup>) => {
        const joining = t.rtc.startAsJoiner(t.s, CH, [peer(7), peer(8)]);
        return { joining, pc: () => t.pcOf(1) };
      },
    ],
    [
      'an answer',
      'holdRemote' as const,
      async (t: ReturnType<typeof setup>) => {
        await t.inCall([2]);
        t.socket.fire('voice-webrtc-offer', { fromUserId: 2, channelId: CH, sdp: remoteSdp('offer') });
        return { joining: Promise.resolve(), pc: () => t.pcOf(0) };
      },
    ],
  ])('a microphone whose device ends and is captured anew while %s is under way: only the new track is sent', async (_name, hold, start) => {
    const t = setup();
    let go!: () => void;
    FakePc[hold] = new Promise<void>((r) => (go = r));
    try {
      const { joining, pc } = await start(t);
      await settle();
      // The device's own track ends; the engine then captures anew.
      t.mics[0].tracks[0].end();
      const fresh = (await t.rtc.ensureMic()).getAudioTracks()[0];
      go();
      await joining;
      await settle();
      expect(pc().getSenders().filter((x) => x.track?.kind === 'audio').map((x) => x.track)).toEqual([fresh]);
    } finally {
      FakePc[hold] = null;
    }
  });

  it('an offer answered once the microphone opens is dropped when the call ended or the member left meanwhile', async () => {
    for (const end of ['dispose', 'leave'] as const) {
      let open!: () => void;
      const t = setup({ holdMic: new Promise<void>((r) => (open = r)) });
      const joining = t.rtc.startAsJoiner(t.s, CH, []);
      t.socket.fire('voice-peer-joined', { channelId: CH, userId: 2 });
      t.socket.fire('voice-webrtc-offer', { fromUserId: 2, channelId: CH, sdp: remoteSdp('offer') });
      await settle();
      if (end === 'dispose') await t.rtc.dispose();
      else t.socket.fire('voice-peer-left', { channelId: CH, userId: 2 });
      open();
      await joining.catch(() => undefined);
      await settle();
      expect(FakePc.all, end).toHaveLength(0);
      expect(t.socket.sentOf('voice-webrtc-answer'), end).toEqual([]);
    }
  });
});

describe('answers and candidates', () => {
  it('candidates that arrive while an offer is being applied are added right after its description, in order', async () => {
    const t = setup();
    await t.inCall([2]);
    let apply!: () => void;
    FakePc.holdRemote = new Promise<void>((r) => (apply = r));
    try {
      await t.offerFrom(2);
      const pc = t.pcOf(0);
      t.socket.fire('voice-webrtc-ice', { fromUserId: 2, candidate: { candidate: 'a' } });
      t.socket.fire('voice-webrtc-ice', { fromUserId: 2, candidate: { candidate: 'b' } });
      await settle();
      expect(pc.candidates).toEqual([]);
      apply();
      await settle();
      expect(pc.candidates).toEqual([{ candidate: 'a' }, { candidate: 'b' }]);
      expect(t.socket.sentOf('voice-webrtc-answer')).toHaveLength(1);
    } finally {
      FakePc.holdRemote = null;
    }
  });

  it('queue candidates until the remote description is set, then add them in order; drop them for unknown users', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    const pc = t.pcOf(0);
    t.socket.fire('voice-webrtc-ice', { fromUserId: 7, candidate: { candidate: 'a' } });
    t.socket.fire('voice-webrtc-ice', { fromUserId: 7, candidate: { candidate: 'b' } });
    t.socket.fire('voice-webrtc-ice', { fromUserId: 8, candidate: { candidate: 'x' } });
    t.socket.fire('voice-webrtc-ice', { fromUserId: 7 });
    await settle();
    expect(pc.candidates).toEqual([]);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer') });
    await settle();
    t.socket.fire('voice-webrtc-ice', { fromUserId: 7, candidate: { candidate: 'c' } });
    await settle();
    expect(pc.candidates).toEqual([{ candidate: 'a' }, { candidate: 'b' }, { candidate: 'c' }]);
    expect(pc.signalingState).toBe('stable');
  });

  it.each([
    ['an offer sent as an answer', 7, remoteSdp('offer')],
    ['an answer from a user without a connection', 8, remoteSdp('answer')],
  ])('refuse %s', async (_name, fromUserId, sdp) => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    t.socket.fire('voice-webrtc-answer', { fromUserId, sdp });
    await settle();
    expect(t.pcOf(0).signalingState).toBe('have-local-offer');
    expect(t.pcOf(0).remoteDescription).toBeNull();
  });

  it('an answer for no pending offer is dropped', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer') });
    await settle();
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer') });
    await settle();
    expect(t.pcOf(0).log.filter((l) => l === 'remote answer')).toHaveLength(1);
  });
});

describe('offer collisions', () => {
  // This side (5) is polite towards 7 and impolite towards 3.
  it.each([
    [7, 'polite: rolls back, answers, then offers again', ['local offer', 'local rollback', 'remote offer', 'local answer', 'local offer'], 1],
    [3, 'impolite: keeps its own offer and ignores the other', ['local offer'], 0],
  ])('with %i this side is %s', async (other, _name, log, answers) => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(other)]);
    const pc = t.pcOf(0);
    await t.offerFrom(other);
    expect(pc.log).toEqual(log);
    expect(t.socket.sentOf('voice-webrtc-answer')).toHaveLength(answers);
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(1 + answers);
  });

  it('a renegotiation asked while an exchange is running is sent once the connection is stable', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, [peer(7)]);
    await t.rtc.startScreenShare(t.s, CH); // the first offer still waits for its answer
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(1);
    t.socket.fire('voice-webrtc-answer', { fromUserId: 7, sdp: remoteSdp('answer') });
    await settle();
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(2);
    expect(t.pcOf(0).signalingState).toBe('have-local-offer');
  });
});

describe('screen share', () => {
  async function sharingWith(ids: number[]) {
    const t = setup();
    await t.inCall(ids);
    for (const id of ids) await t.offerFrom(id);
    await t.rtc.startScreenShare(t.s, CH);
    return t;
  }

  it('adds the screen to every connection with VP9 first, the sender settings and a new offer each', async () => {
    const t = await sharingWith([2, 3]);
    expect(t.getDisplayMedia).toHaveBeenCalledWith(expect.objectContaining({ audio: false }));
    for (const pc of FakePc.all) {
      const tr = pc.transceivers.find((x) => x.sender.track?.kind === 'video')!;
      expect(tr.codecPrefs?.map((c) => c.mimeType)).toEqual(['video/VP9', 'video/vp9', 'video/VP8', 'video/H264']);
      expect(tr.sender.written?.encodings?.[0]).toEqual({ maxBitrate: 8_000_000, maxFramerate: 30 });
      expect((tr.sender.track as FakeTrack).contentHint).toBe('detail');
    }
    expect(t.socket.sentOf('voice-webrtc-offer').map((o) => o.targetUserId)).toEqual([2, 3]);
    expect(t.hooks.onLocalScreen).toHaveBeenLastCalledWith(expect.anything());
  });

  it.each([
    ['carry a degradation preference: it keeps the resolution', { encodings: [], degradationPreference: 'balanced' }, 'maintain-resolution'],
    ['carry none: none is added', { encodings: [] }, undefined],
  ])('screen senders whose parameters %s', async (_name, params, expected) => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    t.pcOf(0).senderParams = params;
    await t.rtc.startScreenShare(t.s, CH);
    const sender = t.pcOf(0).getSenders().find((x) => x.track?.kind === 'video')!;
    expect(sender.written).toMatchObject({ encodings: [{ maxBitrate: 8_000_000, maxFramerate: 30 }] });
    expect((sender.written as { degradationPreference?: string }).degradationPreference).toBe(expected);
    expect('degradationPreference' in sender.written!).toBe(expected !== undefined);
  });

  it('a second start while sharing does nothing', async () => {
    const t = await sharingWith([2]);
    await t.rtc.startScreenShare(t.s, CH);
    expect(t.getDisplayMedia).toHaveBeenCalledTimes(1);
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(1);
  });

  it('one connection failing to renegotiate does not stop the others', async () => {
    const t = setup();
    await t.inCall([2, 3]);
    await t.offerFrom(2);
    await t.offerFrom(3);
    t.pcOf(0).failCreateOffer = true;
    await t.rtc.startScreenShare(t.s, CH);
    expect(t.socket.sentOf('voice-webrtc-offer').map((o) => o.targetUserId)).toEqual([3]);
  });

  it('a refused picker reports the error and leaves nothing running', async () => {
    const t = setup();
    await t.inCall([2]);
    t.getDisplayMedia.mockRejectedValueOnce(domError('NotAllowedError'));
    await expect(t.rtc.startScreenShare(t.s, CH)).rejects.toMatchObject({ name: 'NotAllowedError' });
    expect(t.hooks.onScreenError).toHaveBeenCalledTimes(1);
    t.getDisplayMedia.mockResolvedValueOnce(asStream(new FakeStream([new FakeTrack('audio')])));
    await expect(t.rtc.startScreenShare(t.s, CH)).rejects.toThrow('No video track from display media.');
    expect(t.hooks.onScreenError).toHaveBeenCalledTimes(1);
  });

  it('a capture chosen after the call ended is stopped and not sent', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    const track = new FakeTrack('video');
    let pick!: (s: MediaStream) => void;
    t.getDisplayMedia.mockReturnValueOnce(new Promise((r) => (pick = r)));
    const starting = t.rtc.startScreenShare(t.s, CH);
    await t.rtc.dispose();
    pick(asStream(new FakeStream([track])));
    await expect(starting).rejects.toMatchObject({ name: 'AbortError' });
    expect(track.stopped).toBe(true);
  });

  it('stop takes the screen out, offers again and clears the preview; ending from outside does the same and tells the hook', async () => {
    const t = await sharingWith([2]);
    const track = t.pcOf(0).getSenders().find((x) => x.track?.kind === 'video')!.track as FakeTrack;
    t.socket.fire('voice-webrtc-answer', { fromUserId: 2, sdp: remoteSdp('answer') });
    await settle();
    track.end();
    await settle();
    expect(track.stopped).toBe(true);
    expect(t.pcOf(0).getSenders().some((x) => x.track?.kind === 'video')).toBe(false);
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(2);
    expect(t.hooks.onLocalScreen).toHaveBeenLastCalledWith(null);
    expect(t.hooks.onScreenEnded).toHaveBeenCalledTimes(1);
  });

  it('an offer handled while sharing carries the screen in its answer', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.rtc.startScreenShare(t.s, CH);
    await t.offerFrom(2);
    expect(t.pcOf(0).getSenders().some((x) => x.track?.kind === 'video')).toBe(true);
    expect(t.socket.sentOf('voice-webrtc-offer')).toHaveLength(0);
  });

  it('hand-over to a newcomer that already offered finds the screen in the answer and offers nothing', async () => {
    const t = setup();
    await t.inCall([]);
    await t.rtc.startScreenShare(t.s, CH);
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 4 });
    await t.offerFrom(4);
    await t.rtc.ensureScreenShareForNewPeer(t.s, CH, 4);
    expect(t.waits).toEqual([]);
    expect(t.socket.sentOf('voice-webrtc-offer')).toEqual([]);
  });

  it('hand-over retries after 150 ms and 400 ms and stops once the newcomer is reached', async () => {
    let t!: ReturnType<typeof setup>;
    t = setup({ onWait: async (ms) => (ms === 400 ? t.offerFrom(4) : undefined) });
    await t.inCall([]);
    await t.rtc.startScreenShare(t.s, CH);
    t.socket.fire('voice-peer-joined', { channelId: CH, userId: 4 });
    await t.rtc.ensureScreenShareForNewPeer(t.s, CH, 4);
    expect(t.waits).toEqual([150, 400]);
    expect(t.pcOf(0).getSenders().some((x) => x.track?.kind === 'video')).toBe(true);
    expect(t.socket.sentOf('voice-webrtc-offer')).toEqual([]);
  });

  it('the hand-over gives up after three attempts without a connection', async () => {
    const t = setup();
    await t.inCall([]);
    await t.rtc.startScreenShare(t.s, CH);
    await t.rtc.ensureScreenShareForNewPeer(t.s, CH, 4);
    expect(t.waits).toEqual([150, 400]);
    await t.rtc.ensureScreenShareForNewPeer(t.s, CH, 'x');
    expect(t.waits).toEqual([150, 400]);
  });
});

describe('received screens and tiles', () => {
  async function receiving() {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    const track = new FakeTrack('video');
    const stream = new FakeStream([track]);
    const tile = () => t.videoParent.querySelector<HTMLElement>('.remote-video-wrap[data-remote-user="2"]');
    return { ...t, track, stream, tile, arrive: () => t.pcOf(0).fireTrack(track, [stream]) };
  }

  it('are buffered and shown only when watched; watching before arrival shows on arrival', async () => {
    const t = await receiving();
    t.rtc.watchRemoteScreen(2);
    expect(t.tile()).toBeNull();
    t.arrive();
    expect(t.rtc.hasBufferedScreen(2)).toBe(true);
    const tile = t.tile()!;
    expect(tile.querySelector('video')!.srcObject).toBe(t.stream);
    expect(tile.querySelector('.remote-video-fullscreen-btn')!.textContent).toBe('Tela cheia');
    expect(tile.querySelector('.remote-video-fullscreen-btn')!.getAttribute('aria-pressed')).toBe('false');
    expect(tile.querySelector('.remote-video-unwatch-btn')!.getAttribute('aria-label')).toBe('Parar de assistir');
    t.rtc.unwatchRemoteScreen(2);
    expect(t.tile()).toBeNull();
    expect(t.rtc.watchRemoteScreen(2)).toBe(true);
    expect(t.tile()).not.toBeNull();
    expect(t.videoParent.querySelectorAll('.remote-video-wrap')).toHaveLength(1);
  });

  it('an unwatched arrival shows no tile', async () => {
    const t = await receiving();
    t.arrive();
    expect(t.tile()).toBeNull();
  });

  it.each([
    ['the track ends', (t: Awaited<ReturnType<typeof receiving>>) => t.track.end()],
    ['the track leaves its stream', (t: Awaited<ReturnType<typeof receiving>>) => t.stream.removeTrack(t.track)],
    ['the peer is removed', (t: Awaited<ReturnType<typeof receiving>>) => t.rtc.removePeer(2)],
  ])('the tile and the buffer go when %s', async (_name, act) => {
    const t = await receiving();
    t.arrive();
    t.rtc.watchRemoteScreen(2);
    act(t);
    expect(t.tile()).toBeNull();
    expect(t.rtc.hasBufferedScreen(2)).toBe(false);
  });

  it('the close button tells the hook, removes the tile and sends nothing', async () => {
    const t = await receiving();
    t.arrive();
    t.rtc.watchRemoteScreen(2);
    const sent = t.socket.sent.length;
    t.tile()!.querySelector<HTMLButtonElement>('.remote-video-unwatch-btn')!.click();
    expect(t.hooks.onStopWatchingRemote).toHaveBeenCalledWith(2);
    expect(t.tile()).toBeNull();
    expect(t.socket.sent.length).toBe(sent);
    expect(t.rtc.hasBufferedScreen(2)).toBe(true);
  });
});

describe('remote audio, removePeer and dispose', () => {
  it('plays each member in one audio element outside the voice room; removePeer takes it out', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    const a = new FakeTrack('audio');
    const stream = new FakeStream([a]);
    t.pcOf(0).fireTrack(a, [stream]);
    t.pcOf(0).fireTrack(a, []);
    const els = t.audioHost.querySelectorAll('audio');
    expect(els).toHaveLength(1);
    expect(els[0].getAttribute('data-remote-user')).toBe('2');
    expect(els[0].autoplay).toBe(true);
    expect(els[0].muted).toBe(false);
    t.rtc.removePeer(2);
    expect(t.audioHost.querySelectorAll('audio')).toHaveLength(0);
    expect(t.pcOf(0).closed).toBe(true);
    expect(t.socket.sent.filter(([e]) => e !== 'voice-webrtc-answer')).toEqual([]);
  });

  it('dispose ends everything and leaves the engine usable for the next call', async () => {
    const t = setup();
    await t.inCall([2]);
    await t.offerFrom(2);
    await t.rtc.startScreenShare(t.s, CH);
    await t.rtc.dispose();
    expect(t.pcOf(0).closed).toBe(true);
    expect(t.mics[0].tracks[0].stopped).toBe(true);
    expect(t.hooks.onLocalScreen).toHaveBeenLastCalledWith(null);
    expect(t.rtc.isMicMuted()).toBe(false);
    // No call: offers are dropped again.
    await t.offerFrom(2);
    expect(FakePc.all).toHaveLength(1);
    await t.rtc.startAsJoiner(t.s, CH, [peer(2)]);
    expect(t.getUserMedia).toHaveBeenCalledTimes(2);
    expect(FakePc.all).toHaveLength(2);
  });

  it('reports the microphone device ending through its hook, or as a microphone error without one', async () => {
    const t = setup();
    await t.rtc.startAsJoiner(t.s, CH, []);
    t.mics[0].tracks[0].end();
    expect(t.hooks.onMicEnded).toHaveBeenCalledTimes(1);
    expect(t.hooks.onMicError).not.toHaveBeenCalled();
    const onMicError = vi.fn();
    const mic = micStream();
    const rtc = createVoiceRtc(
      { getLocalUserId: () => ME, onMicError },
      { getUserMedia: async () => asStream(mic), getSupportedConstraints: () => ({}), createGate: fakeGate },
    );
    await rtc.ensureMic();
    mic.tracks[0].end();
    expect(onMicError).toHaveBeenCalledWith(expect.objectContaining({ name: 'NotReadableError' }));
  });
});
