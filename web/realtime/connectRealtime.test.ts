import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref, shallowRef } from 'vue';
import type { Socket } from 'socket.io-client';
import { bindRealtimeEvents, connectRealtime, disconnectRealtime, reconnectDelay, signalingView, type RealtimeContext } from './connectRealtime';
import { endSignInEpoch } from '../core/session';
import { setupServers } from '../servers/testSupport';
import { createFriendsController } from '../friends/friendsController';
import { clickJoin, peer, recordSounds, rejoin, voiceFixture, type VoiceFixtureOptions } from '../voice/voiceSessionFixture';
import { LIVE_MESSAGE_BATCH_MS, LIVE_MESSAGES_PER_TASK, VOICE_EVENTS } from './routing';

/** A stand-in for a Socket.IO socket: records emits, lets the test fire events. */
class FakeSocket {
  listeners = new Map<string, ((...a: unknown[]) => unknown)[]>();
  order: string[] = [];
  emits: [string, unknown][] = [];
  active = true;
  connected = false;
  /** The id the service gave the current connection; the client knows it only while connected. */
  connectionId = 'c1';
  get id() {
    return this.connected ? this.connectionId : undefined;
  }
  connects = 0;
  disconnects = 0;
  on(event: string, fn: (...a: unknown[]) => unknown) {
    if (!this.listeners.has(event)) {
      this.listeners.set(event, []);
      this.order.push(event);
    }
    this.listeners.get(event)!.push(fn);
    return this;
  }
  emit(event: string, payload: unknown) {
    this.emits.push([event, payload]);
    return this;
  }
  connect() {
    this.connects += 1;
    this.active = true;
    return this;
  }
  disconnect() {
    this.disconnects += 1;
    this.active = false;
    this.connected = false;
    return this;
  }
  /** Fires an event at the listeners as the client would; returns what they returned. */
  fire(event: string, ...args: unknown[]) {
    return (this.listeners.get(event) ?? []).map((fn) => fn(...args));
  }
  names() {
    return this.emits.map(([e]) => e);
  }
  /** The connection comes back as a new one with that id. */
  reconnectAs(id: string) {
    this.connectionId = id;
    this.connected = true;
    return this.fire('connect');
  }
}

const asSocket = (f: FakeSocket) => f as unknown as Socket;

/**
 * The context as the shell builds it: its state, the voice session's handlers (over a
 * recording engine) and the channel chat's live-message handler, all on one shell state.
 */
function makeContext(over: Partial<RealtimeContext> = {}, voiceOptions: VoiceFixtureOptions = {}) {
  const chat = setupServers();
  const t = voiceFixture({ ...voiceOptions, shell: { s: chat.s, v: chat.v } });
  const ctx = {
    emit: vi.fn(),
    selectedTextChannelId: t.s.selectedTextChannelId,
    joinedVoiceChannelId: t.s.joinedVoiceChannelId,
    contextServerId: t.v.contextServerId,
    onNewMessage: chat.servers.onNewMessage,
    voiceEvents: t.voice.events,
    ...over,
  } as RealtimeContext & { emit: ReturnType<typeof vi.fn> };
  return { ctx, t, chat };
}

function bound(over: Partial<RealtimeContext> = {}, voiceOptions: VoiceFixtureOptions = {}) {
  const socket = new FakeSocket();
  const { ctx, t } = makeContext(over, voiceOptions);
  bindRealtimeEvents(asSocket(socket), ctx);
  return { socket, ctx, t };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
/** Lets a batch of live messages be applied. */
const settle = () => new Promise((r) => setTimeout(r, LIVE_MESSAGE_BATCH_MS + 5));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('connectRealtime', () => {
  it('opens one WebSocket connection whose handshake reads the token at each attempt', () => {
    let token = 'first';
    const created: { url: string; opts: Record<string, unknown> }[] = [];
    const fake = new FakeSocket();
    const order: string[] = [];
    const engine = { attachSignaling: vi.fn(() => order.push(`attach:${fake.order.length}`)) };
    const socketRef = shallowRef<Socket | null>(null);
    const { ctx } = makeContext({ selectedTextChannelId: ref(5) });
    const returned = connectRealtime({
      apiBase: 'https://chat.example',
      getToken: () => token,
      socket: socketRef,
      getVoiceRtc: () => engine,
      context: ctx,
      createSocket: (url, opts) => {
        created.push({ url, opts });
        return asSocket(fake);
      },
    });

    expect(created).toHaveLength(1);
    expect(created[0].url).toBe('https://chat.example');
    expect(created[0].opts).toMatchObject({ path: '/socket.io/', transports: ['websocket', 'polling'] });
    const auth = created[0].opts.auth as (cb: (d: unknown) => void) => void;
    const seen: unknown[] = [];
    auth((d) => seen.push(d));
    token = 'renewed';
    auth((d) => seen.push(d));
    expect(seen).toEqual([{ token: 'first' }, { token: 'renewed' }]);

    // The engine listens before any routing listener exists.
    expect(order).toEqual(['attach:0']);
    expect(fake.order.slice(0, 2)).toEqual(['connect_error', 'connect']);
    expect(returned).toBe(fake);
    expect(socketRef.value).toBe(fake);
    expect(fake.emits).toEqual([['join-channel', { channelId: 5 }]]);
  });

  it('works with an engine that has no attachSignaling or that throws in it', () => {
    for (const engine of [{}, { attachSignaling: () => { throw new Error('x'); } }, null]) {
      const fake = new FakeSocket();
      connectRealtime({
        getToken: () => 't',
        socket: shallowRef(null),
        getVoiceRtc: () => engine,
        context: makeContext().ctx,
        createSocket: () => asSocket(fake),
      });
      expect(fake.order).toContain('new-message');
    }
  });
});

describe('bindRealtimeEvents', () => {
  it('registers the listeners in order', () => {
    const { socket } = bound();
    expect(socket.order).toEqual([
      'connect_error',
      'connect',
      'voice-channel-occupancy',
      'voice-occupancy-snapshot',
      'voice-joined',
      'voice-join-failed',
      'voice-screenshare-broadcast',
      'voice-screenshare-watch-start',
      'voice-screenshare-ended',
      'voice-peer-joined',
      'voice-peer-left',
      'new-message',
      'disconnect',
    ]);
  });

  it.each([
    [{ text: 5, voice: 9, server: 2 }, [['join-channel', { channelId: 5 }], ['join-voice', rejoin(9)], ['voice-occupancy-request', { serverId: 2 }]]],
    [{ text: null, voice: 9, server: null }, [['join-voice', rejoin(9)]]],
    [{ text: 5, voice: null, server: 2 }, [['join-channel', { channelId: 5 }], ['voice-occupancy-request', { serverId: 2 }]]],
    [{ text: null, voice: null, server: null }, []],
  ])('re-sends on every connect: %j', (state, expected) => {
    const { socket, t } = bound({
      selectedTextChannelId: ref(state.text),
      contextServerId: ref(state.server),
    });
    t.s.joinedVoiceChannelId.value = state.voice;
    socket.fire('connect');
    expect(socket.emits).toEqual(expected);
    socket.fire('connect');
    expect(socket.emits).toEqual([...expected, ...expected]);
  });
});

describe('reconnects', () => {
  it('every connect but the first runs the reconnect hook after the re-sends; a failing hook loses nothing', () => {
    const order: string[] = [];
    const onReconnect = vi.fn(() => {
      order.push('hook');
      throw new Error('boom');
    });
    const { socket } = bound({ selectedTextChannelId: ref(5), contextServerId: ref(null), onReconnect });
    const emit = socket.emit.bind(socket);
    socket.emit = (event: string, payload: unknown) => {
      order.push(event);
      return emit(event, payload);
    };
    socket.fire('connect');
    expect(onReconnect).not.toHaveBeenCalled();
    socket.fire('connect');
    socket.fire('connect');
    expect(order).toEqual(['join-channel', 'join-channel', 'hook', 'join-channel', 'hook']);
  });
});

describe('refused and failed connection attempts', () => {
  function guard(opts: { renew?: () => Promise<unknown>; stored?: boolean }) {
    const renew = opts.renew ? vi.fn(opts.renew) : undefined;
    const { socket, ctx } = bound({
      renewSession: renew as RealtimeContext['renewSession'],
      hasStoredSignIn: () => opts.stored ?? false,
    });
    const refuse = () => {
      socket.active = false;
      socket.fire('connect_error', new Error('Unauthorized'));
    };
    return { socket, ctx, renew, refuse };
  }

  it('a failed attempt while the service is down changes nothing: the client retries by itself', async () => {
    const { socket, ctx, renew } = guard({ renew: async () => ({ token: 'n' }) });
    for (let i = 0; i < 5; i += 1) socket.fire('connect_error', new Error('websocket error'));
    await flush();
    expect(renew).not.toHaveBeenCalled();
    expect(ctx.emit).not.toHaveBeenCalled();
    expect(socket.connects).toBe(0);
  });

  it('a refused handshake renews once and tries again; no sign-out', async () => {
    const { socket, ctx, renew, refuse } = guard({ renew: async () => ({ token: 'n' }) });
    refuse();
    await flush();
    expect(renew).toHaveBeenCalledTimes(1);
    expect(socket.connects).toBe(1);
    expect(ctx.emit).not.toHaveBeenCalled();
  });

  it('a refusal that survives the renewal signs out, once', async () => {
    const { ctx, renew, refuse } = guard({ renew: async () => ({ token: 'n' }) });
    refuse();
    await flush();
    refuse();
    await flush();
    refuse();
    await flush();
    expect(renew).toHaveBeenCalledTimes(1);
    expect(ctx.emit).toHaveBeenCalledTimes(1);
    expect(ctx.emit).toHaveBeenCalledWith('sign-out');
  });

  it('a successful connect between two refusals allows a new renewal', async () => {
    const { socket, ctx, renew, refuse } = guard({ renew: async () => ({ token: 'n' }) });
    refuse();
    await flush();
    socket.fire('connect');
    refuse();
    await flush();
    expect(renew).toHaveBeenCalledTimes(2);
    expect(ctx.emit).not.toHaveBeenCalled();
  });

  it.each([
    ['the renewal was refused (stored sign-in gone)', async () => null, false],
    ['the renewal answered no token', async () => ({ token: '' }), false],
    ['the renewal threw', async () => { throw new Error('x'); }, false],
  ])('signs out when %s', async (_label, renew, stored) => {
    const { socket, ctx, refuse } = guard({ renew, stored });
    refuse();
    await flush();
    expect(ctx.emit).toHaveBeenCalledWith('sign-out');
    expect(socket.connects).toBe(0);
  });

  it('without a renewal a refusal signs out at once', async () => {
    const { ctx, refuse } = guard({});
    refuse();
    await flush();
    expect(ctx.emit).toHaveBeenCalledWith('sign-out');
  });

  it('a renewal that could not reach the service keeps the sign-in and tries again later', async () => {
    vi.useFakeTimers();
    const { socket, ctx, renew, refuse } = guard({ renew: async () => null, stored: true });
    refuse();
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.connects).toBe(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(socket.connects).toBe(1);
    // The next refusal renews again instead of signing out.
    refuse();
    await vi.advanceTimersByTimeAsync(0);
    expect(renew).toHaveBeenCalledTimes(2);
    expect(ctx.emit).not.toHaveBeenCalled();
  });

  it('nothing reopens a connection closed by the shell, nor one whose sign-in has ended', async () => {
    let resolve!: (v: unknown) => void;
    const { socket, ctx, refuse } = guard({ renew: () => new Promise((r) => (resolve = r)) });
    refuse();
    disconnectRealtime(asSocket(socket));
    resolve({ token: 'n' });
    await flush();
    expect(socket.connects).toBe(0);
    expect(socket.disconnects).toBe(1);
    refuse();
    await flush();
    expect(ctx.emit).not.toHaveBeenCalled();

    const other = new FakeSocket();
    const { ctx: ctx2 } = makeContext({ renewSession: async () => ({ token: 'n' }) });
    connectRealtime({ getToken: () => 't', socket: shallowRef(null), getVoiceRtc: () => null, context: ctx2, createSocket: () => asSocket(other) });
    endSignInEpoch();
    other.active = false;
    other.fire('connect_error', new Error('Unauthorized'));
    await flush();
    expect(other.connects).toBe(0);
    expect(ctx2.emit).not.toHaveBeenCalled();
  });

  it('a disconnect by the service is reconnected after a delay; one by the client is not', async () => {
    vi.useFakeTimers();
    const { socket } = bound();
    socket.fire('disconnect', 'io client disconnect');
    socket.fire('disconnect', 'transport close');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(socket.connects).toBe(0);
    socket.active = false;
    socket.fire('disconnect', 'io server disconnect');
    await vi.advanceTimersByTimeAsync(400);
    expect(socket.connects).toBe(0);
    await vi.advanceTimersByTimeAsync(1200);
    expect(socket.connects).toBe(1);
  });

  it('a pending reconnection after a service disconnect is cancelled by closing', async () => {
    vi.useFakeTimers();
    const { socket } = bound();
    socket.fire('disconnect', 'io server disconnect');
    disconnectRealtime(asSocket(socket));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(socket.connects).toBe(0);
  });
});

describe('reconnectDelay', () => {
  it.each([
    [0, 0, 500],
    [0, 0.5, 1000],
    [0, 0.9999, 1499],
    [1, 0, 1000],
    [1, 0.9999, 2999],
    [2, 0, 2000],
    [2, 0.9999, 5000],
    [7, 0.5, 5000],
    [50, 0.5, 5000],
  ])('attempt %i with random %f waits %i ms', (k, r, expected) => {
    expect(reconnectDelay(k, () => r)).toBe(expected);
  });
});

describe('signalling view', () => {
  it('hands the engine only well-formed signalling payloads and keeps its failures inside', () => {
    const socket = new FakeSocket();
    const view = signalingView(asSocket(socket));
    const offers: unknown[] = [];
    view.on('voice-webrtc-offer', (p: unknown) => offers.push(p));
    view.on('voice-webrtc-ice', () => {
      throw new Error('engine fault');
    });
    view.on('voice-webrtc-answer', async () => {
      throw new Error('async fault');
    });
    const good = { fromUserId: 2, channelId: 9, sdp: { type: 'offer', sdp: 'v=0' } };
    for (const p of [null, 'x', {}, { fromUserId: 2, channelId: 9 }, { ...good, fromUserId: 'me' }, good]) socket.fire('voice-webrtc-offer', p);
    expect(offers).toEqual([good]);
    expect(() => socket.fire('voice-webrtc-ice', { fromUserId: 2, candidate: { candidate: 'c' } })).not.toThrow();
    expect(() => socket.fire('voice-webrtc-answer', { fromUserId: 2, sdp: { type: 'answer', sdp: 'v=0' } })).not.toThrow();
    // Everything else passes through to the connection itself.
    view.emit('voice-webrtc-offer', { targetUserId: 2 });
    expect(socket.emits).toEqual([['voice-webrtc-offer', { targetUserId: 2 }]]);
  });
});

const msg = (id: unknown, channel: unknown) => ({ id, channel_id: channel, body: 'b', created_at: '', author_user_id: 2, author_email: 'e', author_username: 'u', author_avatar_url: null });

describe('routing of received events', () => {
  let rec: ReturnType<typeof recordSounds>;
  beforeEach(() => {
    rec = recordSounds();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  /** Bound with the voice session sending on the same connection, in a call on channel 20 with member 2 sharing. */
  async function inCall() {
    const socket = new FakeSocket();
    const { ctx, t } = makeContext({}, { socket: asSocket(socket) });
    bindRealtimeEvents(asSocket(socket), ctx);
    await t.voice.selectVoiceChannel(20);
    await Promise.all(socket.fire('voice-joined', { channelId: 20, peers: [peer(2)], activeScreenSharers: [{ userId: 2, email: 'b', username: 'b' }] }));
    t.voice.toggleWatchSharer(2);
    socket.emits.length = 0;
    rec.clear();
    return { socket, ctx, t };
  }

  it('a join answered through the connection opens the call and starts the engine on it', async () => {
    const { socket, t } = await inCall();
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.voicePeers.value.map((p) => p.userId)).toEqual([2]);
    expect(t.engine.startAsJoiner).toHaveBeenCalledWith(socket, 20, t.s.voicePeers.value);
    await Promise.all(socket.fire('voice-join-failed', {}));
    expect(t.s.joinedVoiceChannelId.value).toBeNull();
    expect(t.s.voiceJoinError.value).toBe('Não foi possível entrar neste canal de voz.');
  });

  describe('a join under way', () => {
    /** Voice channel 20 clicked through the real controllers on one shell state; no answer yet. */
    async function joining() {
      const socket = new FakeSocket();
      const { ctx, t, chat } = makeContext({}, { socket: asSocket(socket) });
      const friends = createFriendsController({
        ...t.s,
        accountUserId: t.v.accountUserId,
        accountUsername: t.v.accountUsername,
        accountEmail: t.v.accountEmail,
        authFetch: async () => new Response('{"friends":[],"incoming":[],"outgoing":[]}'),
        leaveVoiceSession: t.voice.leaveVoiceSession,
      });
      bindRealtimeEvents(asSocket(socket), ctx);
      socket.connected = true;
      socket.fire('connect');
      await t.voice.selectVoiceChannel(20);
      const { instance } = socket.emits[0][1] as { instance: string };
      socket.emits.length = 0;
      return { socket, t, chat, friends, instance };
    }
    const joinedAnswer = { channelId: 20, peers: [peer(2)], activeScreenSharers: [] };

    it.each([
      ['a text channel', (j: Awaited<ReturnType<typeof joining>>) => j.chat.servers.selectTextChannel(10)],
      ['Friends', (j: Awaited<ReturnType<typeof joining>>) => j.friends.selectFriends()],
    ])('is kept when the user opens %s before the answer', async (_name, move) => {
      const j = await joining();
      await move(j);
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      expect(j.t.s.joinedVoiceChannelId.value).toBe(20);
      expect(j.t.engine.startAsJoiner).toHaveBeenCalledTimes(1);
      expect(j.socket.names()).not.toContain('leave-voice');
    });

    it('is sent again on a reconnect when its answer was lost with the connection; a leave ends it', async () => {
      const j = await joining();
      j.socket.reconnectAs('c2');
      expect(j.socket.emits).toContainEqual(['join-voice', rejoin(20, j.instance)]);
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      expect(j.t.s.joinedVoiceChannelId.value).toBe(20);
      await j.t.voice.leaveVoiceSession();
      await j.t.voice.selectVoiceChannel(21);
      await j.t.voice.leaveVoiceSession();
      j.socket.emits.length = 0;
      j.socket.fire('connect');
      expect(j.socket.names()).not.toContain('join-voice');
    });

    it('clicked while the connection is down, it goes out once: from the send buffer, not again on connect', async () => {
      const j = await joining();
      await j.t.voice.leaveVoiceSession();
      j.socket.connected = false;
      await j.t.voice.selectVoiceChannel(21);
      expect(j.socket.emits).toEqual([['join-voice', clickJoin(21, j.instance)]]);
      j.socket.connected = true;
      j.socket.fire('connect');
      expect(j.socket.names().filter((e) => e === 'join-voice')).toHaveLength(1);
      // Its answer lost with the next connection: sent again then.
      j.socket.fire('connect');
      expect(j.socket.emits.filter(([e]) => e === 'join-voice')).toEqual([['join-voice', clickJoin(21, j.instance)], ['join-voice', rejoin(21, j.instance)]]);
    });

    it('every re-join names the instance its clicks name, reconnect after reconnect; refused, it ends the call, and only a click joins again', async () => {
      const j = await joining();
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      j.socket.reconnectAs('c2');
      expect(j.socket.emits.filter(([e]) => e === 'join-voice')).toEqual([['join-voice', rejoin(20, j.instance)]]);
      j.socket.emits.length = 0;
      // Its answer lost with that connection: the next one names the same instance.
      j.socket.reconnectAs('c3');
      expect(j.socket.emits.filter(([e]) => e === 'join-voice')).toEqual([['join-voice', rejoin(20, j.instance)]]);
      j.t.engine.dispose.mockClear();
      // The user holds the call from another instance: the service refuses, and this one lets go.
      await Promise.all(j.socket.fire('voice-join-failed', { channelId: 20, rejoin: true }));
      expect(j.t.engine.dispose).toHaveBeenCalledTimes(1);
      expect(j.t.s.joinedVoiceChannelId.value).toBeNull();
      expect(j.t.s.selectedVoiceChannelId.value).toBeNull();
      expect(j.t.s.voicePeers.value).toEqual([]);
      j.socket.emits.length = 0;
      j.socket.reconnectAs('c4');
      expect(j.socket.names()).not.toContain('join-voice');
      j.socket.emits.length = 0;
      await j.t.voice.selectVoiceChannel(20);
      expect(j.socket.emits).toEqual([['join-voice', clickJoin(20, j.instance)]]);
    });

    it.each([
      ['a marked refusal of the re-join, the user clicked the channel after it: the click keeps the call', { rejoin: true }, false, 20],
      ['a refusal not marked as the re-join\'s: the click was refused', {}, false, null],
      ['a marked refusal, the user clicked before a newer connect sent the re-join again: the re-join was refused', { rejoin: true }, true, null],
    ])('%s', async (_name, mark, connectAgain, kept) => {
      const j = await joining();
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      j.socket.reconnectAs('c2'); // a re-join of 20 goes out
      await j.t.voice.selectVoiceChannel(20); // a plain join
      if (connectAgain) j.socket.reconnectAs('c3');
      j.socket.emits.length = 0;
      // The service answers in order: the first join refused, then the second joined.
      await Promise.all(j.socket.fire('voice-join-failed', { channelId: 20, ...mark }));
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      expect(j.t.s.joinedVoiceChannelId.value).toBe(kept);
      expect(j.socket.names().includes('leave-voice')).toBe(kept === null);
      expect(j.t.s.voiceJoinError.value).toBe(kept === null ? 'Não foi possível entrar neste canal de voz.' : '');
    });

    it('a call the service ended for this connection (another instance took it) is not joined again on reconnect', async () => {
      const j = await joining();
      await Promise.all(j.socket.fire('voice-joined', joinedAnswer));
      // The engine is still letting go when the connection comes back.
      let disposed!: () => void;
      j.t.engine.dispose.mockImplementationOnce(() => new Promise<void>((r) => (disposed = r)));
      const failing = Promise.all(j.socket.fire('voice-join-failed', { channelId: 20 }));
      j.socket.fire('connect');
      disposed();
      await failing;
      j.socket.fire('connect');
      expect(j.socket.names()).not.toContain('join-voice');
      expect(j.t.s.joinedVoiceChannelId.value).toBeNull();
      expect(j.t.s.voiceJoinError.value).toBe('Não foi possível entrar neste canal de voz.');
    });
  });

  type Case = [string, unknown, (t: ReturnType<typeof voiceFixture>) => unknown, unknown, (string | undefined)[]];
  it.each<Case>([
    ['voice-channel-occupancy', { channelId: 21, count: 2 }, (t) => t.s.voiceChannelOccupancy.value, { 21: 2 }, []],
    ['voice-occupancy-snapshot', { serverId: 5, counts: { 20: 2, 21: 0 } }, (t) => t.s.voiceChannelOccupancy.value, { 20: 2, 21: 0 }, []],
    ['voice-peer-joined', { channelId: 20, userId: 3, email: 'c' }, (t) => t.s.voicePeers.value.map((p) => p.userId), [2, 3], ['joinChannel']],
    ['voice-peer-left', { channelId: 20, userId: 2 }, (t) => [t.s.voicePeers.value, t.engine.removePeer.mock.calls], [[], [[2]]], ['leaveChannel']],
    ['voice-screenshare-broadcast', { channelId: 20, sharerUserId: 3 }, (t) => t.s.activeScreenSharers.value.map((x) => x.userId), [2, 3], ['screenshareAvailable']],
    ['voice-screenshare-watch-start', { channelId: 20 }, () => null, null, ['startedWatchingYourScreenshare']],
    ['voice-screenshare-ended', { channelId: 20, sharerUserId: 2 }, (t) => [t.s.activeScreenSharers.value, t.s.watchingScreenUserIds.value], [[], []], []],
  ])('%s reaches the voice session', async (event, payload, read, expected, heard) => {
    const { socket, t } = await inCall();
    await Promise.all(socket.fire(event, payload));
    expect(read(t)).toEqual(expected);
    expect(rec.sounds()).toEqual(heard);
  });

  it.each([
    ['another channel', 21],
    ['no joined channel', null],
  ])('voice events of the call change nothing with %s', async (_label, joined) => {
    const { socket, t } = await inCall();
    if (joined === null) await t.voice.leaveVoiceSession();
    rec.clear();
    const before = { peers: t.s.voicePeers.value, sharers: t.s.activeScreenSharers.value };
    const channelId = joined ?? 20;
    socket.fire('voice-peer-joined', { channelId, userId: 5 });
    socket.fire('voice-peer-left', { channelId, userId: 2 });
    socket.fire('voice-screenshare-broadcast', { channelId, sharerUserId: 6 });
    socket.fire('voice-screenshare-ended', { channelId, sharerUserId: 2 });
    socket.fire('voice-screenshare-watch-start', { channelId });
    expect({ peers: t.s.voicePeers.value, sharers: t.s.activeScreenSharers.value }).toEqual(before);
    expect(t.engine.removePeer).not.toHaveBeenCalled();
    expect(rec.sounds()).toEqual([]);
  });

  it('new-message: appended for the open channel, dropped for another or when listed', async () => {
    const { socket, t } = bound();
    t.s.selectedTextChannelId.value = 3;
    socket.fire('new-message', msg(1, 3));
    socket.fire('new-message', msg(1, 3));
    socket.fire('new-message', msg(2, 4));
    socket.fire('new-message', msg('2', '3'));
    socket.fire('new-message', { id: 3, channel_id: 3 });
    await settle();
    expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2]);
  });

  it('new-message: a burst is applied together, in arrival order, against the channel open then', async () => {
    const { socket, t } = bound();
    t.s.selectedTextChannelId.value = 3;
    for (const id of [5, 3, 4]) socket.fire('new-message', msg(id, 3));
    expect(t.s.messages.value).toEqual([]);
    await settle();
    expect(t.s.messages.value.map((m) => m.id)).toEqual([5, 3, 4]);
    socket.fire('new-message', msg(6, 3));
    t.s.selectedTextChannelId.value = 8;
    await settle();
    expect(t.s.messages.value.map((m) => m.id)).toEqual([5, 3, 4]);
  });

  it('new-message: the first of a burst waits out the window, so what follows within it is applied with it', () => {
    vi.useFakeTimers();
    const { socket, t } = bound();
    t.s.selectedTextChannelId.value = 3;
    const applied = () => t.s.messages.value.map((m) => m.id);
    socket.fire('new-message', msg(1, 3));
    vi.advanceTimersByTime(LIVE_MESSAGE_BATCH_MS - 6);
    expect(applied()).toEqual([]);
    socket.fire('new-message', msg(2, 3));
    vi.advanceTimersByTime(5);
    expect(applied()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(applied()).toEqual([1, 2]);
  });

  it('new-message: a burst larger than one task takes is applied over the next tasks, whole and in order', () => {
    vi.useFakeTimers();
    const { socket, t } = bound();
    t.s.selectedTextChannelId.value = 3;
    const ids = Array.from({ length: LIVE_MESSAGES_PER_TASK * 2 + 3 }, (_, i) => 100 + i);
    for (const id of ids) socket.fire('new-message', msg(id, 3));
    const applied = () => t.s.messages.value.map((m) => m.id);
    vi.advanceTimersToNextTimer();
    expect(applied()).toEqual(ids.slice(0, LIVE_MESSAGES_PER_TASK));
    // One arriving meanwhile queues behind the rest of the burst.
    socket.fire('new-message', msg(999, 3));
    vi.advanceTimersToNextTimer();
    expect(applied()).toEqual(ids.slice(0, 2 * LIVE_MESSAGES_PER_TASK));
    vi.advanceTimersToNextTimer();
    expect(applied()).toEqual([...ids, 999]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a chat handler that throws loses no other message and nothing escapes', async () => {
    const seen: unknown[] = [];
    const onNewMessage = (m: { id: number }) => {
      if (m.id === 1) throw new Error('chat fault');
      seen.push(m.id);
    };
    const { socket } = bound({ onNewMessage });
    expect(() => socket.fire('new-message', msg(1, 3))).not.toThrow();
    socket.fire('new-message', msg(2, 3));
    await settle();
    expect(seen).toEqual([2]);
  });
});

// Every routed event fed malformed payloads, with an engine and sounds that throw: nothing leaves a
// listener, and a well-formed message still arrives afterwards.
describe('malformed payloads', () => {
  const payloads: unknown[] = [
    undefined,
    null,
    0,
    'x',
    [],
    {},
    { channelId: {} },
    { channelId: 20, userId: { toString: null } },
    { channelId: 20, peers: [null, 1, 'x'], activeScreenSharers: [[]] },
    { channelId: 20, sharerUserId: 2, sharerEmail: {} },
    { serverId: 5, counts: { 1: {} } },
    { id: 1, channel_id: 3, body: null },
    Object.create(null),
  ];
  const throwing = () => {
    throw new Error('boom');
  };
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([...VOICE_EVENTS, 'new-message'])('%s', async (event) => {
    const { socket, t } = bound();
    t.s.joinedVoiceChannelId.value = 20;
    t.s.selectedTextChannelId.value = 3;
    t.s.isScreenSharing.value = true;
    for (const op of Object.values(t.engine)) op.mockImplementation(throwing);
    vi.stubGlobal('Audio', throwing);
    for (const p of payloads) expect(() => socket.fire(event, p)).not.toThrow();
    // Payloads that pass validation run into the throwing engine and sounds without escaping either.
    expect(() => socket.fire(event, { channelId: 20, userId: 4, sharerUserId: 4, serverId: 5, counts: {} })).not.toThrow();
    await flush();
    socket.fire('new-message', msg(77, 3));
    await settle();
    expect(t.s.messages.value.map((m) => m.id)).toContain(77);
  });
});
