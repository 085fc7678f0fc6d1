// The mounted shell in a call: its real voice session, voice engine (on fake media) and
// realtime connection (on a fake socket), as the shell wires them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import MainShell from './MainShell.vue';
import { useSession } from './session';
import { installFakeFetch, jsonResponse } from './testing/fakeFetch';
import { FakePc, FakeSocket, remoteSdp, settle } from '../voice/rtcFakes';
import { asStream, fakeGate, FakeStream, FakeTrack, micStream } from '../voice/testFakes';
import { clickJoin, peer, recordSounds } from '../voice/voiceSessionFixture';
// Loaded with this file, so that no test waits for the bridge's lazy first load.
import './host/core';

const media = vi.hoisted(() => ({
  socket: null as unknown,
  getUserMedia: null as unknown as ReturnType<typeof vi.fn<(c: MediaStreamConstraints) => Promise<MediaStream>>>,
  /** While set, the noise gate's close waits for it, so a release stays under way. */
  gateClose: null as Promise<void> | null,
}));

vi.mock('socket.io-client', () => ({ io: () => media.socket }));
vi.mock('../voice/voiceRtc', async (importOriginal) => {
  const real = await importOriginal<typeof import('../voice/voiceRtc')>();
  return {
    ...real,
    createVoiceRtc: (hooks: Parameters<typeof real.createVoiceRtc>[0]) =>
      real.createVoiceRtc(hooks, {
        createPeerConnection: (c) => new FakePc(c) as unknown as RTCPeerConnection,
        getUserMedia: (c) => media.getUserMedia(c),
        getSupportedConstraints: () => ({}),
        createGate: (stream) => {
          const gate = fakeGate(stream);
          return { ...gate, close: () => media.gateClose ?? gate.close() };
        },
        createStream: (tracks) => asStream(new FakeStream(tracks as unknown as FakeTrack[])),
      }),
  };
});

const invoke = vi.fn(async (_cmd: string, _args?: unknown) => null);
const trayModes = () => invoke.mock.calls.filter(([cmd]) => cmd === 'set_tray_icon_state').map(([, a]) => (a as { mode: string }).mode);

function answers(path: string): Response {
  if (path === '/api/servers') return jsonResponse(200, { servers: [{ id: 5, name: 'Hub', icon_url: null, my_role: 'member', owner_user_id: 9 }] });
  if (path === '/api/servers/5/channels') return jsonResponse(200, { channels: [{ id: 20, name: 'Sala', kind: 'voice' }] });
  if (path === '/api/friends') return jsonResponse(200, { friends: [] });
  if (path === '/api/friends/requests') return jsonResponse(200, { sent: [], received: [] });
  if (path === '/api/me') return jsonResponse(200, { email: 'me@x.test', username: 'Me', avatar_url: null });
  return jsonResponse(404, { message: 'nope' });
}

// Every wait is for a condition, with ample time on a busy machine.
const until = (check: () => void) => vi.waitFor(check, { timeout: 10_000, interval: 10 });

let rec: ReturnType<typeof recordSounds>;
beforeEach(() => {
  FakePc.all = [];
  media.gateClose = null;
  media.getUserMedia = vi.fn(async () => asStream(micStream()));
  invoke.mockClear();
  (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
  rec = recordSounds();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useSession().setSession({ email: 'me@x.test', username: 'Me', userId: 1, token: 't' });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete (window as unknown as { __VOKARA_IPC__?: unknown }).__VOKARA_IPC__;
});

/** Mounts the shell, opens server 5 and joins its voice channel 20 with member 2 there. */
async function inCall() {
  const socket = new FakeSocket();
  media.socket = socket;
  installFakeFetch((c) => answers(c.path));
  const wrapper = mount(MainShell, { attachTo: document.body });
  await until(() => expect(socket.listeners.has('new-message')).toBe(true));
  await until(() => expect(trayModes()).toEqual(['default']));
  await wrapper.get('nav[aria-label="Navigation"] button[aria-label="Hub"]').trigger('click');
  await until(() => expect(wrapper.find('.row-item.voice').exists()).toBe(true));
  await wrapper.get('.row-item.voice').trigger('click');
  await until(() => expect(socket.sentOf('join-voice')).toEqual([clickJoin(20)]));
  socket.fire('voice-joined', { channelId: 20, peers: [peer(2)], activeScreenSharers: [] });
  await until(() => expect(socket.sentOf('voice-webrtc-offer')).toHaveLength(1));
  await flushPromises();
  return { wrapper, socket };
}

describe('the shell in a call', () => {
  it('tells the host the tray state as the call goes: voice, muted, voice, default', async () => {
    const { wrapper, socket } = await inCall();
    await until(() => expect(trayModes()).toEqual(['default', 'voice']));
    await wrapper.get('.btn-mic').trigger('click');
    await until(() => expect(trayModes()).toEqual(['default', 'voice', 'muted']));
    await wrapper.get('.btn-mic').trigger('click');
    await until(() => expect(trayModes()).toEqual(['default', 'voice', 'muted', 'voice']));
    await wrapper.get('.voice-leave').trigger('click');
    await until(() => expect(socket.sentOf('leave-voice')).toEqual([{ channelId: 20 }]));
    await flushPromises();
    expect(trayModes()).toEqual(['default', 'voice', 'muted', 'voice', 'default']);
    wrapper.unmount();
  });

  it('signing out during a call starts nothing again while the engine lets go', async () => {
    const { wrapper, socket } = await inCall();
    let release!: () => void;
    media.gateClose = new Promise<void>((r) => (release = r));
    rec.clear();
    invoke.mockClear();
    wrapper.unmount();
    // The answer to the join re-sent after a reconnect lands now, then an offer from the member.
    socket.fire('voice-joined', { channelId: 20, peers: [peer(2)], activeScreenSharers: [] });
    socket.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer') });
    await settle();
    release();
    await until(() => expect(socket.disconnects).toBe(1));
    socket.fire('voice-webrtc-offer', { fromUserId: 2, channelId: 20, sdp: remoteSdp('offer') });
    await settle();
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(socket.sentOf('voice-webrtc-offer')).toHaveLength(1);
    expect(socket.sentOf('voice-webrtc-answer')).toEqual([]);
    expect(socket.sentOf('leave-voice')).toEqual([]);
    expect(FakePc.all.every((pc) => pc.closed)).toBe(true);
    expect(rec.sounds()).toEqual([]);
    await until(() => expect(trayModes()).toEqual(['default']));
  });
});
