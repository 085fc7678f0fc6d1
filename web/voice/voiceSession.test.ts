import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Socket } from 'socket.io-client';
import { createVoiceRtc, type VoiceRtc } from './voiceRtc';
import { FakePc, FakeSocket, remoteSdp, settle } from './rtcFakes';
import { asStream, fakeGate, FakeStream, FakeTrack, micStream } from './testFakes';
import { JOIN_FAILED_TEXT, syncTrayIconState, trayModeFor } from './voiceSession';
import { clickJoin, peer, recordSounds, voiceFixture } from './voiceSessionFixture';

const invokeShell = vi.hoisted(() => vi.fn(async () => null));
vi.mock('../core/invokeShell', () => ({ invokeShell }));

/** A promise whose settlement the test decides. */
function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const setup = voiceFixture;
let rec: ReturnType<typeof recordSounds>;
const sounds = () => rec.sounds();

/**
 * The session over the real engine on fake media, wired as the connection wires them: the
 * engine's listeners first, then the routed session handlers. `holdGate` keeps the noise
 * gate's close pending, so a release stays under way until `releaseGate`.
 */
function withRealEngine({ holdGate = false } = {}) {
  FakePc.all = [];
  const fake = new FakeSocket();
  const sock = fake as unknown as Socket;
  const gateClosed = deferred();
  const getUserMedia = vi.fn(async () => asStream(micStream()));
  const rtc = createVoiceRtc(
    { getLocalUserId: () => 1 },
    {
      createPeerConnection: (c) => new FakePc(c) as unknown as RTCPeerConnection,
      getUserMedia,
      getSupportedConstraints: () => ({}),
      createGate: (stream) => {
        const gate = fakeGate(stream);
        return holdGate ? { ...gate, close: () => gateClosed.promise } : gate;
      },
      createStream: (tracks) => asStream(new FakeStream(tracks as unknown as FakeTrack[])),
      audioHost: () => document.createElement('div'),
    },
  );
  rtc.attachSignaling(sock);
  const t = setup({ socket: sock, engine: rtc });
  for (const [event, handler] of Object.entries(t.events)) fake.on(event, (p) => void handler(p));
  return { ...t, fake, rtc, getUserMedia, releaseGate: () => gateClosed.resolve() };
}

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  rec = recordSounds();
  invokeShell.mockClear();
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  log.mockRestore();
});

describe('joining and leaving', () => {
  it('each session names its own instance on every join it sends', async () => {
    const [one, two] = [setup(), setup()];
    for (const t of [one, two]) {
      await t.join(20);
      await t.voice.selectVoiceChannel(21);
      t.s.joinedVoiceChannelId.value = 21;
    }
    const instances = (t: ReturnType<typeof setup>) => [
      ...t.sent('join-voice').map(([, p]) => (p as { instance: unknown }).instance),
      t.voice.events.rejoinVoice()?.instance,
    ];
    const [a, b] = [instances(one), instances(two)];
    expect(new Set(a).size).toBe(1);
    expect(new Set(b).size).toBe(1);
    expect(a[0]).toEqual(expect.any(String));
    expect(a[0]).not.toBe(b[0]);
  });

  it('a click on a voice channel closes the settings, leaves the text channel and asks to join', async () => {
    const t = setup();
    t.s.selectedTextChannelId.value = 10;
    t.s.messages.value = [{ id: 1 } as never];
    t.s.voiceJoinError.value = 'old';
    await t.voice.selectVoiceChannel(20);
    expect(t.closeServerSettings).toHaveBeenCalled();
    expect(t.engine.dispose).toHaveBeenCalledTimes(1);
    expect(t.s.selectedVoiceChannelId.value).toBe(20);
    expect(t.s.selectedTextChannelId.value).toBeNull();
    expect(t.s.messages.value).toEqual([]);
    expect(t.s.voiceJoinError.value).toBe('');
    expect(t.emitted).toEqual([['join-voice', clickJoin(20)]]);
    expect(t.s.joinedVoiceChannelId.value).toBeNull();
  });

  it('voice-joined opens the call, then starts the engine and takes its mute state', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    const mic = deferred();
    t.engine.startAsJoiner.mockImplementationOnce(() => mic.promise);
    t.engine.isMicMuted.mockReturnValueOnce(true);
    t.s.micMuted.value = false;
    const done = t.events['voice-joined']({ channelId: 20, peers: [peer(2), peer(3)], activeScreenSharers: [{ userId: 3, email: 'c@x', username: 'c' }] });
    // The room shows before the microphone is ready.
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([2, 3]);
    expect(t.s.activeScreenSharers.value.map((p) => p.userId)).toEqual([3]);
    expect(sounds()).toEqual(['joinChannel']);
    expect(log).toHaveBeenCalledWith('[voice] entrou no canal de voz', { channelId: 20, name: 'Sala' });
    expect(t.engine.startAsJoiner).toHaveBeenCalledWith(t.socket, 20, t.s.voicePeers.value);
    mic.resolve();
    await done;
    expect(t.s.micMuted.value).toBe(true);
  });

  it.each([
    ['no peers and a non-list of sharers', { channelId: 20, activeScreenSharers: 'x' }],
    ['peers not a list', { channelId: 20, peers: { a: 1 }, activeScreenSharers: null }],
  ])('voice-joined with %s gives empty lists', async (_name, payload) => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    await t.events['voice-joined'](payload);
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.voicePeers.value).toEqual([]);
    expect(t.s.activeScreenSharers.value).toEqual([]);
  });

  it('a failing engine start leaves the user in the call with the mute state unchanged', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    t.s.micMuted.value = true;
    t.engine.startAsJoiner.mockRejectedValueOnce(new Error('mic'));
    await t.events['voice-joined']({ channelId: 20, peers: [] });
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.micMuted.value).toBe(true);
  });

  it('leaving ends the call: line, sound, share stop, engine disposed before leave-voice, state reset', async () => {
    const t = setup();
    await t.join(20, [peer(2)]);
    t.s.isScreenSharing.value = true;
    t.s.watchingScreenUserIds.value = [2];
    t.s.micMuted.value = true;
    t.emitted.length = 0;
    rec.clear();
    const order: string[] = [];
    t.engine.dispose.mockImplementationOnce(async () => {
      order.push('dispose');
    });
    (t.socket.emit as ReturnType<typeof vi.fn>).mockImplementation((e: string, p: unknown) => {
      order.push(e);
      t.emitted.push([e, p]);
    });
    await t.voice.leaveVoiceSession();
    expect(log).toHaveBeenCalledWith('[voice] saiu do canal de voz', { channelId: 20, name: 'Sala' });
    expect(sounds()).toEqual(['leaveChannel']);
    expect(order).toEqual(['voice-screenshare-stop', 'dispose', 'leave-voice']);
    expect(t.emitted).toEqual([
      ['voice-screenshare-stop', { channelId: 20 }],
      ['leave-voice', { channelId: 20 }],
    ]);
    expect({
      joined: t.s.joinedVoiceChannelId.value,
      selected: t.s.selectedVoiceChannelId.value,
      peers: t.s.voicePeers.value,
      sharing: t.s.isScreenSharing.value,
      watching: t.s.watchingScreenUserIds.value,
      muted: t.s.micMuted.value,
    }).toEqual({ joined: null, selected: null, peers: [], sharing: false, watching: [], muted: false });
  });

  it('leaving without a call only disposes the engine: no sound, nothing sent', async () => {
    const t = setup();
    await t.voice.leaveVoiceSession();
    expect(t.engine.dispose).toHaveBeenCalledTimes(1);
    expect(t.emitted).toEqual([]);
    expect(sounds()).toEqual([]);
  });

  it('clicking the joined channel leaves it and joins it again', async () => {
    const t = setup();
    await t.join(20);
    t.emitted.length = 0;
    rec.clear();
    await t.voice.selectVoiceChannel(20);
    expect(t.emitted).toEqual([
      ['leave-voice', { channelId: 20 }],
      ['join-voice', clickJoin(20)],
    ]);
    expect(sounds()).toEqual(['leaveChannel']);
  });

  it('a refused join writes the line, disposes the engine, resets the state and keeps the refusal text', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(21);
    t.s.micMuted.value = true;
    rec.clear();
    await t.events['voice-join-failed']({ channelId: 21 });
    expect(log).toHaveBeenCalledWith('[voice] falha ao entrar no canal de voz (servidor recusou)', { channelId: 21, name: 'Outra' });
    expect(t.engine.dispose).toHaveBeenCalledTimes(2);
    expect(t.s.voiceJoinError.value).toBe(JOIN_FAILED_TEXT);
    expect(t.s.selectedVoiceChannelId.value).toBeNull();
    expect(t.s.micMuted.value).toBe(false);
    expect(sounds()).toEqual([]);
  });

  it('without a socket the click sends nothing and without an engine the call still opens', async () => {
    const t = setup({ withSocket: false, withEngine: false });
    await t.voice.selectVoiceChannel(20);
    expect(t.socket.emit).not.toHaveBeenCalled();
    t.s.micMuted.value = true;
    await t.events['voice-joined']({ channelId: 20, peers: [] });
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.micMuted.value).toBe(false);
  });
});

describe('answers to joins the user no longer makes', () => {
  it('a voice-joined after the user left does not open the microphone and leaves that call', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    await t.voice.leaveVoiceSession();
    t.emitted.length = 0;
    rec.clear();
    await t.events['voice-joined']({ channelId: 20, peers: [peer(2)] });
    expect(t.engine.startAsJoiner).not.toHaveBeenCalled();
    expect(t.emitted).toEqual([['leave-voice', { channelId: 20 }]]);
    expect(t.s.joinedVoiceChannelId.value).toBeNull();
    expect(sounds()).toEqual([]);
  });

  it('the answer for a channel the user clicked away from is left; the one clicked last is joined', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    await t.voice.selectVoiceChannel(21);
    t.emitted.length = 0;
    await t.events['voice-joined']({ channelId: 20, peers: [] });
    await t.events['voice-joined']({ channelId: 21, peers: [] });
    expect(t.emitted).toEqual([['leave-voice', { channelId: 20 }]]);
    expect(t.engine.startAsJoiner).toHaveBeenCalledTimes(1);
    expect(t.engine.startAsJoiner.mock.calls[0][1]).toBe(21);
    expect(t.s.joinedVoiceChannelId.value).toBe(21);
  });

  it('a re-join after a reconnect is applied while a text channel is open', async () => {
    const t = setup();
    await t.join(20);
    t.s.selectedVoiceChannelId.value = null; // a text channel was chosen meanwhile
    t.s.selectedTextChannelId.value = 10;
    rec.clear();
    await t.events['voice-joined']({ channelId: 20, peers: [peer(3)] });
    expect(t.engine.startAsJoiner).toHaveBeenCalledTimes(2);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([3]);
    expect(sounds()).toEqual(['joinChannel']);
  });

  it('a refusal of a join the user replaced is ignored', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    await t.voice.selectVoiceChannel(21);
    await t.events['voice-join-failed']({ channelId: 20 });
    expect(t.s.selectedVoiceChannelId.value).toBe(21);
    expect(t.s.voiceJoinError.value).toBe('');
  });

  it('leaving while the microphone is being opened keeps the state idle and releases late media', async () => {
    const t = setup();
    await t.voice.selectVoiceChannel(20);
    const mic = deferred();
    t.engine.startAsJoiner.mockImplementationOnce(() => mic.promise);
    t.engine.isMicMuted.mockReturnValue(true);
    const joining = t.events['voice-joined']({ channelId: 20, peers: [peer(2)] });
    await t.voice.leaveVoiceSession();
    const disposals = t.engine.dispose.mock.calls.length;
    mic.resolve();
    await joining;
    expect(t.s.joinedVoiceChannelId.value).toBeNull();
    expect(t.s.micMuted.value).toBe(false);
    expect(t.engine.dispose.mock.calls.length).toBe(disposals + 1);
  });

  it('leaving while the screen picker is open announces no share and stops the late capture', async () => {
    const t = setup();
    await t.join(20);
    const picker = deferred();
    t.engine.startScreenShare.mockImplementationOnce(() => picker.promise);
    const sharing = t.voice.toggleScreenShare(true);
    await t.voice.leaveVoiceSession();
    t.emitted.length = 0;
    picker.resolve();
    await sharing;
    expect(t.s.isScreenSharing.value).toBe(false);
    expect(t.sent('voice-screenshare-start')).toEqual([]);
    expect(t.engine.stopScreenShare).toHaveBeenCalledTimes(1);
  });
});

describe('over the real engine', () => {
  it('a mute pressed while the microphone prompt is open holds once the prompt is accepted', async () => {
    const t = withRealEngine();
    const prompt = deferred<MediaStream>();
    t.getUserMedia.mockImplementationOnce(() => prompt.promise);
    await t.voice.selectVoiceChannel(20);
    t.fake.fire('voice-joined', { channelId: 20, peers: [peer(2)], activeScreenSharers: [] });
    await settle();
    t.voice.toggleMic();
    expect(t.s.micMuted.value).toBe(true);
    prompt.resolve(asStream(micStream()));
    await settle();
    const sent = FakePc.all[0].getSenders().find((x) => x.track?.kind === 'audio')!.track!;
    expect(sent.enabled).toBe(false);
    expect(t.s.micMuted.value).toBe(true);
    t.voice.toggleMic();
    expect(sent.enabled).toBe(true);
  });

  it.each([
    ['leave, then another channel', (t: ReturnType<typeof withRealEngine>) => [t.voice.leaveVoiceSession(), t.voice.selectVoiceChannel(21)], 21],
    ['another channel, then back', (t: ReturnType<typeof withRealEngine>) => [t.voice.selectVoiceChannel(21), t.voice.selectVoiceChannel(20)], 20],
    ['another channel, then leave', (t: ReturnType<typeof withRealEngine>) => [t.voice.selectVoiceChannel(21), t.voice.leaveVoiceSession()], null],
  ])('clicks while the microphone lets go run in turn and the last one wins: %s', async (_name, clicks, last) => {
    const t = withRealEngine({ holdGate: true });
    await t.join(20, [peer(2)]);
    await settle();
    t.fake.sent.length = 0;
    const done = Promise.all(clicks(t));
    await settle();
    t.releaseGate();
    await done;
    const voiceSent = t.fake.sent.filter(([e]) => e === 'join-voice' || e === 'leave-voice');
    expect(voiceSent).toEqual([['leave-voice', { channelId: 20 }], ...(last === null ? [] : [['join-voice', clickJoin(last)]])]);
    if (last !== null) {
      t.fake.fire('voice-joined', { channelId: last, peers: [], activeScreenSharers: [] });
      await settle();
    }
    expect(t.s.joinedVoiceChannelId.value).toBe(last);
    expect(t.fake.sent.filter(([e]) => e === 'leave-voice')).toHaveLength(1);
  });
});

describe('nothing of a call starts again once its leave began', () => {
  it('a re-join answer landing while the engine lets go opens no microphone, sends no offer and answers no member', async () => {
    const t = withRealEngine({ holdGate: true });
    await t.join(20, [peer(2)]);
    await settle();
    expect(t.getUserMedia).toHaveBeenCalledTimes(1);
    expect(t.fake.sentOf('voice-webrtc-offer')).toHaveLength(1);
    rec.clear();
    const leaving = t.voice.leaveVoiceSession();
    // The answer to the join re-sent after a reconnect, then an offer from the member.
    t.fake.fire('voice-joined', { channelId: 20, peers: [peer(2)], activeScreenSharers: [] });
    t.fake.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer') });
    await settle();
    t.releaseGate();
    await leaving;
    await settle();
    t.fake.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer') });
    await settle();
    expect(t.getUserMedia).toHaveBeenCalledTimes(1);
    expect(t.fake.sentOf('voice-webrtc-offer')).toHaveLength(1);
    expect(t.fake.sentOf('voice-webrtc-answer')).toEqual([]);
    expect(FakePc.all.every((pc) => pc.closed)).toBe(true);
    expect(sounds()).toEqual(['leaveChannel']);
    expect(t.s.joinedVoiceChannelId.value).toBeNull();
    // The service had put the user back into that call: it is left again.
    expect(t.fake.sentOf('leave-voice')).toEqual([{ channelId: 20 }, { channelId: 20 }]);
  });

  it('once the shell detaches, events change nothing and a click under way sends no join', async () => {
    const t = setup();
    await t.join(20, [peer(2)]);
    const gone = deferred();
    t.engine.dispose.mockImplementationOnce(() => gone.promise);
    const clicking = t.voice.selectVoiceChannel(21);
    t.voice.detach();
    t.emitted.length = 0;
    rec.clear();
    await t.events['voice-joined']({ channelId: 20, peers: [peer(3)] });
    t.events['voice-peer-joined']({ channelId: 20, userId: 4 });
    t.events['voice-channel-occupancy']({ channelId: 20, count: 3 });
    gone.resolve();
    await clicking;
    expect(t.engine.startAsJoiner).toHaveBeenCalledTimes(1);
    expect(t.sent('join-voice')).toEqual([]);
    expect(sounds()).toEqual([]);
    expect(t.s.voicePeers.value).toEqual([]);
    expect(t.s.voiceChannelOccupancy.value).toEqual({});
  });
});

describe('a share across a re-join after a reconnect', () => {
  it.each([
    ['sharing', true, false, [{ channelId: 20 }]],
    ['not sharing', false, false, []],
    ['sharing, the engine failing to start', true, true, []],
  ])('%s: announced again %j', async (_name, sharing, engineFails, announced) => {
    const t = setup();
    await t.join(20, [peer(2)]);
    if (sharing) await t.voice.toggleScreenShare(true);
    t.emitted.length = 0;
    if (engineFails) t.engine.startAsJoiner.mockRejectedValueOnce(new Error('mic'));
    await t.events['voice-joined']({ channelId: 20, peers: [peer(2)] });
    expect(t.sent('voice-screenshare-start').map(([, p]) => p)).toEqual(announced);
    expect(t.s.isScreenSharing.value).toBe(sharing);
  });

  it('a stop under way when the re-join lands still ends as stopped and told', async () => {
    const t = setup();
    await t.join(20, [peer(2)]);
    await t.voice.toggleScreenShare(true);
    const renegotiated = deferred();
    t.engine.stopScreenShare.mockImplementationOnce(() => renegotiated.promise);
    const stopping = t.voice.toggleScreenShare(false);
    await t.events['voice-joined']({ channelId: 20, peers: [peer(2)] });
    renegotiated.resolve();
    await stopping;
    expect(t.s.isScreenSharing.value).toBe(false);
    expect(t.sent('voice-screenshare-stop')).toEqual([['voice-screenshare-stop', { channelId: 20 }]]);
  });
});

describe('members, shares and watching', () => {
  it('a new member is appended once with defaults, plays the join sound, and gets a running share', async () => {
    const t = setup();
    await t.join(20, []);
    t.s.isScreenSharing.value = true;
    rec.clear();
    t.events['voice-peer-joined']({ channelId: 20, userId: 4, email: 'd@x.test' });
    t.events['voice-peer-joined']({ channelId: 20, userId: 4, email: 'd@x.test' });
    t.events['voice-peer-joined']({ channelId: 21, userId: 5, email: 'e@x.test' });
    expect(t.s.voicePeers.value).toEqual([{ userId: 4, email: 'd@x.test', username: '', avatar_url: null }]);
    expect(sounds()).toEqual(['joinChannel']);
    expect(t.engine.ensureScreenShareForNewPeer).toHaveBeenCalledTimes(1);
    expect(t.engine.ensureScreenShareForNewPeer).toHaveBeenCalledWith(t.socket, 20, 4);
  });

  it('a member who leaves is removed, plays the leave sound, and is no longer listed as sharing', async () => {
    const t = setup();
    await t.join(20, [peer(2), peer(3)], [{ userId: 2, email: 'b@x', username: 'b' }]);
    t.voice.toggleWatchSharer(2);
    rec.clear();
    t.events['voice-peer-left']({ channelId: 20, userId: 2 });
    expect(t.engine.removePeer).toHaveBeenCalledWith(2);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([3]);
    expect(t.voice.isPeerSharingScreen(2)).toBe(false);
    expect(t.s.watchingScreenUserIds.value).toEqual([]);
    expect(sounds()).toEqual(['leaveChannel']);
    // Someone who was not listed still sounds; another channel changes nothing.
    t.events['voice-peer-left']({ channelId: 20, userId: 9 });
    t.events['voice-peer-left']({ channelId: 21, userId: 3 });
    expect(sounds()).toEqual(['leaveChannel', 'leaveChannel']);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([3]);
  });

  it.each([
    ['gone', true, [3], false, ['leaveChannel']],
    ['back on a new connection (a late leave of the old one)', false, [2, 3], true, []],
  ])('a leave of a member the engine reports %s', async (_name, gone, listed, stillSharing, heard) => {
    const t = setup();
    await t.join(20, [peer(2), peer(3)], [{ userId: 2, email: 'b@x', username: 'b' }]);
    t.voice.toggleWatchSharer(2);
    t.engine.removePeer.mockReturnValueOnce(gone);
    rec.clear();
    t.events['voice-peer-left']({ channelId: 20, userId: 2 });
    expect(t.engine.removePeer).toHaveBeenCalledWith(2);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual(listed);
    expect(t.voice.isPeerSharingScreen(2)).toBe(stillSharing);
    expect(t.s.watchingScreenUserIds.value).toEqual(stillSharing ? [2] : []);
    expect(sounds()).toEqual(heard);
  });

  it('with the real engine listening first, the late leave of an old connection keeps the member', async () => {
    const t = withRealEngine();
    const { fake } = t;
    await t.join(20, []);
    fake.fire('voice-peer-joined', { channelId: 20, userId: 2, email: 'b@x', username: 'b' });
    fake.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer', 'old') });
    await settle();
    // Back on a new connection: announced again and offering anew, then the old leave arrives.
    fake.fire('voice-peer-joined', { channelId: 20, userId: 2, email: 'b@x', username: 'b' });
    fake.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer', 'new') });
    await settle();
    expect(FakePc.all).toHaveLength(2);
    const fresh = FakePc.all[1];
    rec.clear();
    fake.fire('voice-peer-left', { channelId: 20, userId: 2 });
    await settle();
    expect(fresh.closed).toBe(false);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([2]);
    expect(sounds()).toEqual([]);
    // The real leave afterwards removes the member.
    fake.fire('voice-peer-left', { channelId: 20, userId: 2 });
    expect(fresh.closed).toBe(true);
    expect(t.s.voicePeers.value).toEqual([]);
    expect(sounds()).toEqual(['leaveChannel']);
  });

  it('with the real engine, a repeated announcement leaves no ghost: the leave removes the member', async () => {
    const t = withRealEngine();
    await t.join(20, []);
    const joined = { channelId: 20, userId: 2, email: 'b@x', username: 'b' };
    t.fake.fire('voice-peer-joined', joined);
    t.fake.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer', 'one') });
    await settle();
    t.fake.fire('voice-peer-joined', joined);
    await settle();
    rec.clear();
    t.fake.fire('voice-peer-left', { channelId: 20, userId: 2 });
    await settle();
    expect(t.s.voicePeers.value).toEqual([]);
    expect(FakePc.all.map((pc) => pc.closed)).toEqual([true]);
    expect(sounds()).toEqual(['leaveChannel']);
  });

  it('broadcasts add other members once, never the user; ended shares are removed and unwatched', async () => {
    const t = setup();
    await t.join(20, [peer(2)]);
    rec.clear();
    const broadcast = (sharerUserId: unknown, extra = {}) =>
      t.events['voice-screenshare-broadcast']({ channelId: 20, sharerUserId, ...extra });
    broadcast(1);
    broadcast('2');
    broadcast(2);
    expect(t.s.activeScreenSharers.value).toEqual([{ userId: 2, email: '?', username: '' }]);
    expect(sounds()).toEqual(['screenshareAvailable']);
    expect(t.voice.isPeerSharingScreen(2)).toBe(true);
    t.voice.toggleWatchSharer(2);
    t.events['voice-screenshare-ended']({ channelId: 20, sharerUserId: 2 });
    expect(t.s.activeScreenSharers.value).toEqual([]);
    expect(t.engine.unwatchRemoteScreen).toHaveBeenCalledWith(2);
    expect(t.s.watchingScreenUserIds.value).toEqual([]);
  });

  it('starting to watch tells the service every time; stopping tells it nothing', async () => {
    const t = setup();
    await t.join(20, [peer(2)], [{ userId: 2, email: 'b@x', username: 'b' }]);
    t.emitted.length = 0;
    t.voice.toggleWatchSharer(2);
    expect(t.voice.isWatchingScreen(2)).toBe(true);
    t.voice.toggleWatchSharer(2);
    expect(t.voice.isWatchingScreen(2)).toBe(false);
    t.voice.toggleWatchSharer('2');
    expect(t.engine.watchRemoteScreen).toHaveBeenCalledTimes(2);
    expect(t.engine.unwatchRemoteScreen).toHaveBeenCalledTimes(1);
    expect(t.emitted).toEqual([
      ['voice-screenshare-watch-start', { channelId: 20, sharerUserId: 2 }],
      ['voice-screenshare-watch-start', { channelId: 20, sharerUserId: 2 }],
    ]);
  });

  it('a share starts, is announced and stops; a refused capture announces nothing', async () => {
    const t = setup();
    await t.join(20);
    t.emitted.length = 0;
    t.s.voiceJoinError.value = 'old';
    await t.voice.toggleScreenShare(true);
    expect(t.s.voiceJoinError.value).toBe('');
    expect(t.s.isScreenSharing.value).toBe(true);
    await t.voice.toggleScreenShare(false);
    expect(t.s.isScreenSharing.value).toBe(false);
    t.engine.startScreenShare.mockRejectedValueOnce(new Error('denied'));
    await t.voice.toggleScreenShare(true);
    expect(t.s.isScreenSharing.value).toBe(false);
    expect(t.emitted).toEqual([
      ['voice-screenshare-start', { channelId: 20 }],
      ['voice-screenshare-stop', { channelId: 20 }],
    ]);
  });

  it('a failed stop clears the share, sends nothing and passes the failure on', async () => {
    const t = setup();
    await t.join(20);
    await t.voice.toggleScreenShare(true);
    t.emitted.length = 0;
    t.engine.stopScreenShare.mockRejectedValueOnce(new Error('renegotiation'));
    await expect(t.voice.toggleScreenShare(false)).rejects.toThrow('renegotiation');
    expect(t.s.isScreenSharing.value).toBe(false);
    expect(t.emitted).toEqual([]);
  });

  it('the mic toggles through the engine; without an engine nothing changes', async () => {
    const t = setup();
    t.voice.toggleMic();
    expect(t.s.micMuted.value).toBe(true);
    expect(t.engine.setMicMuted).toHaveBeenLastCalledWith(true);
    t.voice.toggleMic();
    expect(t.engine.setMicMuted).toHaveBeenLastCalledWith(false);
    const bare = setup({ withEngine: false });
    bare.voice.toggleMic();
    expect(bare.s.micMuted.value).toBe(false);
  });
});

describe('the sounds, event by event', () => {
  type T = ReturnType<typeof setup>;
  // Each case starts in a call on channel 20 with member 2, except the own join.
  it.each<[string, (t: T) => unknown, (string | undefined)[]]>([
    ['own join', (t) => t.join(20, []), ['joinChannel']],
    ['a member joins', (t) => t.events['voice-peer-joined']({ channelId: 20, userId: 7 }), ['joinChannel']],
    ['own leave', (t) => t.voice.leaveVoiceSession(), ['leaveChannel']],
    ['a member leaves', (t) => t.events['voice-peer-left']({ channelId: 20, userId: 2 }), ['leaveChannel']],
    ['a member shares', (t) => t.events['voice-screenshare-broadcast']({ channelId: 20, sharerUserId: 2 }), ['screenshareAvailable']],
    ['someone watches', (t) => t.events['voice-screenshare-watch-start']({ channelId: 20 }), ['startedWatchingYourScreenshare']],
    ['a share ends', (t) => t.events['voice-screenshare-ended']({ channelId: 20, sharerUserId: 2 }), []],
    ['a refused join', (t) => t.events['voice-join-failed']({}), []],
    ['watch-start for another channel', (t) => t.events['voice-screenshare-watch-start']({ channelId: 21 }), []],
    ['a member joins another channel', (t) => t.events['voice-peer-joined']({ channelId: 21, userId: 7 }), []],
  ])('%s', async (name, act, expected) => {
    const t = setup();
    if (name !== 'own join') {
      await t.join(20, [peer(2)]);
      rec.clear();
    }
    await act(t);
    expect(sounds()).toEqual(expected);
  });

  it('a play the page refuses, or a page without audio, is skipped', async () => {
    const t = setup();
    vi.stubGlobal(
      'Audio',
      class {
        play() {
          return Promise.reject(new Error('autoplay'));
        }
      },
    );
    await t.join(20, []);
    vi.stubGlobal('Audio', undefined);
    await expect(t.voice.leaveVoiceSession()).resolves.toBeUndefined();
  });
});

describe('occupancy', () => {
  it.each([
    [{ channelId: 20, count: 3 }, { 20: 3, 21: 1 }],
    [{ channelId: '21', count: '0' }, { 21: 0 }],
    [{ channelId: 0, count: 3 }, { 21: 1 }],
    [{ channelId: 2.5, count: 3 }, { 21: 1 }],
    [{ channelId: 'x', count: 3 }, { 21: 1 }],
    [{ channelId: 20, count: -1 }, { 21: 1 }],
    [{ channelId: 20, count: 'many' }, { 21: 1 }],
  ])('voice-channel-occupancy %j gives %j', (payload, map) => {
    const t = setup();
    t.s.voiceChannelOccupancy.value = { 21: 1 };
    t.events['voice-channel-occupancy'](payload);
    expect(t.s.voiceChannelOccupancy.value).toEqual(map);
  });

  it('a snapshot of the shown server replaces the map with its usable entries; others are ignored', () => {
    const t = setup();
    t.s.voiceChannelOccupancy.value = { 30: 2 };
    t.events['voice-occupancy-snapshot']({ serverId: 6, counts: { 20: 1 } });
    expect(t.s.voiceChannelOccupancy.value).toEqual({ 30: 2 });
    t.events['voice-occupancy-snapshot']({ serverId: 5, counts: null });
    expect(t.s.voiceChannelOccupancy.value).toEqual({ 30: 2 });
    t.events['voice-occupancy-snapshot']({ serverId: '5', counts: { 20: 2, 21: 0, 0: 4, '1.5': 1, 22: -1, 23: 'x' } });
    expect(t.s.voiceChannelOccupancy.value).toEqual({ 20: 2, 21: 0 });
    expect([20, 21, 22, 'x'].map(t.voice.voiceOccupancyForChannel)).toEqual([2, 0, 0, 0]);
  });

  it.each([[5, 1], ['5', 1], [0, 0], [1.5, 0], ['x', 0], [null, 0]])(
    'a snapshot asked for server %j sends %i requests',
    (serverId, count) => {
      const t = setup();
      t.voice.requestVoiceOccupancySnapshot(serverId);
      expect(t.sent('voice-occupancy-request')).toHaveLength(count);
      if (count) expect(t.emitted[0][1]).toEqual({ serverId: 5 });
    },
  );
});

describe('the tray state', () => {
  it.each([
    [null, false, 'default'],
    [null, true, 'default'],
    [20, false, 'voice'],
    [20, true, 'muted'],
  ] as const)('joined %j, muted %j gives %s', (joined, muted, mode) => {
    expect(trayModeFor(joined, muted)).toBe(mode);
  });

  it('a host that refuses is ignored', async () => {
    invokeShell.mockRejectedValueOnce(new Error('no host'));
    await expect(syncTrayIconState(20, false)).resolves.toBeUndefined();
  });
});
