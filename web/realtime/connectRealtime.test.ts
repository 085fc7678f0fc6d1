import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref, shallowRef } from 'vue';
import type { Socket } from 'socket.io-client';
import {
  bindRealtimeEvents,
  connectRealtime,
  disconnectRealtime,
  reconnectDelay,
  signalingView,
  type RealtimeContext,
  type VoiceEngineSeam,
} from './connectRealtime';
import { endSignInEpoch } from '../core/session';
import { LIVE_MESSAGE_BATCH_MS } from './routing';

/** A stand-in for a Socket.IO socket: records emits, lets the test fire events. */
class FakeSocket {
  listeners = new Map<string, ((...a: unknown[]) => unknown)[]>();
  order: string[] = [];
  emits: [string, unknown][] = [];
  active = true;
  connected = false;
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
}

const asSocket = (f: FakeSocket) => f as unknown as Socket;

function makeEngine(over: Partial<Record<keyof VoiceEngineSeam, unknown>> = {}) {
  return {
    startAsJoiner: vi.fn(async () => undefined),
    isMicMuted: vi.fn(() => true),
    dispose: vi.fn(async () => undefined),
    removePeer: vi.fn(),
    unwatchRemoteScreen: vi.fn(),
    ensureScreenShareForNewPeer: vi.fn(async () => undefined),
    ...over,
  };
}

function makeContext(over: Partial<RealtimeContext> = {}, engine: object | null = makeEngine()) {
  const sounds = {
    playJoinSound: vi.fn(),
    playLeaveSound: vi.fn(),
    playScreenShareAvailableSound: vi.fn(),
    playStartedWatchingSound: vi.fn(),
  };
  const ctx = {
    emit: vi.fn(),
    accountUserId: ref(1),
    selectedTextChannelId: ref<number | null>(null),
    joinedVoiceChannelId: ref<number | null>(null),
    contextServerId: ref<number | null>(null),
    voiceChannelOccupancy: ref<Record<number, number>>({}),
    channels: ref([{ id: 9, name: 'Sala', kind: 'voice' as const }]),
    voicePeers: ref<never[]>([]),
    activeScreenSharers: ref<never[]>([]),
    watchingScreenUserIds: ref<number[]>([]),
    voiceJoinError: ref(''),
    micMuted: ref(false),
    selectedVoiceChannelId: ref<number | null>(null),
    messages: ref<never[]>([]),
    getVoiceRtc: () => engine as VoiceEngineSeam | null,
    isScreenSharing: ref(false),
    sounds,
    ...over,
  } as unknown as RealtimeContext & { emit: ReturnType<typeof vi.fn>; sounds: typeof sounds };
  return ctx;
}

function bound(over: Partial<RealtimeContext> = {}, engine: object | null = makeEngine()) {
  const socket = new FakeSocket();
  const ctx = makeContext(over, engine);
  bindRealtimeEvents(asSocket(socket), ctx);
  return { socket, ctx, engine };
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
    const ctx = makeContext({ selectedTextChannelId: ref(5) });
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
        context: makeContext(),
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
    [{ text: 5, voice: 9, server: 2 }, [['join-channel', { channelId: 5 }], ['join-voice', { channelId: 9 }], ['voice-occupancy-request', { serverId: 2 }]]],
    [{ text: null, voice: 9, server: null }, [['join-voice', { channelId: 9 }]]],
    [{ text: 5, voice: null, server: 2 }, [['join-channel', { channelId: 5 }], ['voice-occupancy-request', { serverId: 2 }]]],
    [{ text: null, voice: null, server: null }, []],
  ])('re-sends on every connect: %j', (state, expected) => {
    const { socket } = bound({
      selectedTextChannelId: ref(state.text),
      joinedVoiceChannelId: ref(state.voice),
      contextServerId: ref(state.server),
    });
    socket.fire('connect');
    expect(socket.emits).toEqual(expected);
    socket.fire('connect');
    expect(socket.emits).toEqual([...expected, ...expected]);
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
    const ctx2 = makeContext({ renewSession: async () => ({ token: 'n' }) });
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
  it('new-message: appended for the open channel, dropped for another or when listed', async () => {
    const { socket, ctx } = bound({ selectedTextChannelId: ref(3) });
    socket.fire('new-message', msg(1, 3));
    socket.fire('new-message', msg(1, 3));
    socket.fire('new-message', msg(2, 4));
    socket.fire('new-message', msg('2', '3'));
    await settle();
    expect(ctx.messages.value.map((m) => m.id)).toEqual([1, 2]);
  });

  it('new-message: a burst is applied together, in arrival order, against the channel open then', async () => {
    const selected = ref<number | null>(3);
    const { socket, ctx } = bound({ selectedTextChannelId: selected });
    for (const id of [5, 3, 4]) socket.fire('new-message', msg(id, 3));
    expect(ctx.messages.value).toEqual([]);
    await settle();
    expect(ctx.messages.value.map((m) => m.id)).toEqual([5, 3, 4]);
    socket.fire('new-message', msg(6, 3));
    selected.value = 8;
    await settle();
    expect(ctx.messages.value.map((m) => m.id)).toEqual([5, 3, 4]);
  });

  it('new-message goes to the chat handler when one is given, validated', async () => {
    const onNewMessage = vi.fn();
    const { socket } = bound({ onNewMessage, selectedTextChannelId: ref(3) });
    socket.fire('new-message', msg(1, 3));
    socket.fire('new-message', { id: 1 });
    await settle();
    expect(onNewMessage).toHaveBeenCalledTimes(1);
    expect(onNewMessage.mock.calls[0][0]).toMatchObject({ id: 1, channel_id: 3 });
  });

  it('a chat handler that throws loses no other message and nothing escapes', async () => {
    const seen: unknown[] = [];
    const onNewMessage = (m: { id: number }) => {
      if (m.id === 1) throw new Error('chat fault');
      seen.push(m.id);
    };
    const { socket } = bound({ onNewMessage } as never);
    expect(() => socket.fire('new-message', msg(1, 3))).not.toThrow();
    socket.fire('new-message', msg(2, 3));
    await settle();
    expect(seen).toEqual([2]);
  });

  it('voice-channel-occupancy sets one entry and keeps the others; invalid ones change nothing', () => {
    const { socket, ctx } = bound({ voiceChannelOccupancy: ref({ 4: 1 }) });
    const before = ctx.voiceChannelOccupancy.value;
    socket.fire('voice-channel-occupancy', { channelId: 0, count: 2 });
    socket.fire('voice-channel-occupancy', { channelId: 5, count: -2 });
    expect(ctx.voiceChannelOccupancy.value).toBe(before);
    socket.fire('voice-channel-occupancy', { channelId: 5, count: 0 });
    expect(ctx.voiceChannelOccupancy.value).toEqual({ 4: 1, 5: 0 });
  });

  it('voice-occupancy-snapshot replaces the map only for the context server', () => {
    const { socket, ctx } = bound({ contextServerId: ref(2), voiceChannelOccupancy: ref({ 4: 1 }) });
    socket.fire('voice-occupancy-snapshot', { serverId: 3, counts: { 7: 1 } });
    expect(ctx.voiceChannelOccupancy.value).toEqual({ 4: 1 });
    socket.fire('voice-occupancy-snapshot', { serverId: 2, counts: { 7: 2, 0: 1 } });
    expect(ctx.voiceChannelOccupancy.value).toEqual({ 7: 2 });
    socket.fire('voice-occupancy-snapshot', { serverId: 2, counts: {} });
    expect(ctx.voiceChannelOccupancy.value).toEqual({});
  });

  it('voice-joined sets the call up, plays the cue and starts the engine as joiner', async () => {
    const engine = makeEngine();
    const { socket, ctx } = bound({ voiceJoinError: ref('old'), watchingScreenUserIds: ref([5]) }, engine);
    const peers = [{ userId: 2, email: 'b', username: 'bia', avatar_url: null }];
    await Promise.all(socket.fire('voice-joined', { channelId: 9, peers, activeScreenSharers: 'bad' }));
    expect(ctx.joinedVoiceChannelId.value).toBe(9);
    expect(ctx.voicePeers.value).toEqual(peers);
    expect(ctx.activeScreenSharers.value).toEqual([]);
    expect(ctx.watchingScreenUserIds.value).toEqual([]);
    expect(ctx.voiceJoinError.value).toBe('');
    expect(ctx.sounds.playJoinSound).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith('[voice] entrou no canal de voz', { channelId: 9, name: 'Sala' });
    expect(engine.startAsJoiner).toHaveBeenCalledWith(socket, 9, peers);
    expect(ctx.micMuted.value).toBe(true);
  });

  it('voice-joined with a failing engine keeps the mute state; without an engine it is false', async () => {
    const failing = makeEngine({ startAsJoiner: vi.fn(async () => { throw new Error('mic'); }) });
    const a = bound({ micMuted: ref(true) }, failing);
    await Promise.all(a.socket.fire('voice-joined', { channelId: 9 }));
    expect(a.ctx.micMuted.value).toBe(true);
    expect(a.ctx.joinedVoiceChannelId.value).toBe(9);
    const b = bound({ micMuted: ref(true) }, null);
    await Promise.all(b.socket.fire('voice-joined', { channelId: 9 }));
    expect(b.ctx.micMuted.value).toBe(false);
  });

  it('voice-join-failed disposes the engine, sets the refusal text and resets the voice state', async () => {
    const engine = makeEngine();
    const { socket, ctx } = bound(
      {
        selectedVoiceChannelId: ref(9),
        joinedVoiceChannelId: ref(9),
        voicePeers: ref([{ userId: 2 }] as never[]),
        micMuted: ref(true),
        watchingScreenUserIds: ref([2]),
      },
      engine,
    );
    await Promise.all(socket.fire('voice-join-failed', 'anything'));
    expect(engine.dispose).toHaveBeenCalled();
    expect(ctx.voiceJoinError.value).toBe('Não foi possível entrar neste canal de voz.');
    expect([ctx.joinedVoiceChannelId.value, ctx.selectedVoiceChannelId.value, ctx.micMuted.value]).toEqual([null, null, false]);
    expect([ctx.voicePeers.value, ctx.watchingScreenUserIds.value, ctx.activeScreenSharers.value]).toEqual([[], [], []]);
    expect(console.log).toHaveBeenCalledWith('[voice] falha ao entrar no canal de voz (servidor recusou)', { channelId: 9, name: 'Sala' });
  });

  it('voice-peer-joined appends once with defaults and reaches the engine while sharing', () => {
    const engine = makeEngine();
    const { socket, ctx } = bound({ joinedVoiceChannelId: ref(9), isScreenSharing: ref(true) }, engine);
    socket.fire('voice-peer-joined', { channelId: 9, userId: 2, email: 'b' });
    socket.fire('voice-peer-joined', { channelId: 9, userId: 2, email: 'b', username: 'again' });
    expect(ctx.voicePeers.value).toEqual([{ userId: 2, email: 'b', username: '', avatar_url: null }]);
    expect(ctx.sounds.playJoinSound).toHaveBeenCalledTimes(1);
    expect(engine.ensureScreenShareForNewPeer).toHaveBeenCalledWith(socket, 9, 2);
  });

  it('voice-peer-left removes the peer, tells the engine and plays the leave cue even when not listed', () => {
    const engine = makeEngine();
    const { socket, ctx } = bound({ joinedVoiceChannelId: ref(9), voicePeers: ref([{ userId: 2 }, { userId: 3 }] as never[]) }, engine);
    socket.fire('voice-peer-left', { channelId: 9, userId: 2 });
    socket.fire('voice-peer-left', { channelId: 9, userId: 8 });
    expect(ctx.voicePeers.value).toEqual([{ userId: 3 }]);
    expect(engine.removePeer).toHaveBeenCalledWith(2);
    expect(ctx.sounds.playLeaveSound).toHaveBeenCalledTimes(2);
  });

  it('voice-screenshare-broadcast adds another member once and never the user', () => {
    const { socket, ctx } = bound({ joinedVoiceChannelId: ref(9), accountUserId: ref(1) });
    socket.fire('voice-screenshare-broadcast', { channelId: 9, sharerUserId: 1, sharerEmail: 'me' });
    socket.fire('voice-screenshare-broadcast', { channelId: 9, sharerUserId: '2' });
    socket.fire('voice-screenshare-broadcast', { channelId: 9, sharerUserId: 2, sharerEmail: 'b' });
    expect(ctx.activeScreenSharers.value).toEqual([{ userId: 2, email: '?', username: '' }]);
    expect(ctx.sounds.playScreenShareAvailableSound).toHaveBeenCalledTimes(1);
  });

  it('voice-screenshare-ended removes the sharer and the watch and tells the engine', () => {
    const engine = makeEngine();
    const { socket, ctx } = bound(
      { joinedVoiceChannelId: ref(9), activeScreenSharers: ref([{ userId: 2 }, { userId: 3 }] as never[]), watchingScreenUserIds: ref([2, 3]) },
      engine,
    );
    socket.fire('voice-screenshare-ended', { channelId: 9, sharerUserId: 2 });
    expect(ctx.activeScreenSharers.value).toEqual([{ userId: 3 }]);
    expect(ctx.watchingScreenUserIds.value).toEqual([3]);
    expect(engine.unwatchRemoteScreen).toHaveBeenCalledWith(2);
  });

  it('voice-screenshare-watch-start plays the watching cue for the joined channel', () => {
    const { socket, ctx } = bound({ joinedVoiceChannelId: ref(9) });
    socket.fire('voice-screenshare-watch-start', { channelId: 8 });
    socket.fire('voice-screenshare-watch-start', { channelId: 9 });
    expect(ctx.sounds.playStartedWatchingSound).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['another channel', 8, 9],
    ['no joined channel', null, 9],
  ])('voice events change nothing with %s', (_label, joined, channelId) => {
    const engine = makeEngine();
    const { socket, ctx } = bound(
      { joinedVoiceChannelId: ref(joined), voicePeers: ref([{ userId: 2 }] as never[]), activeScreenSharers: ref([{ userId: 2 }] as never[]) },
      engine,
    );
    socket.fire('voice-peer-joined', { channelId, userId: 5 });
    socket.fire('voice-peer-left', { channelId, userId: 2 });
    socket.fire('voice-screenshare-broadcast', { channelId, sharerUserId: 6 });
    socket.fire('voice-screenshare-ended', { channelId, sharerUserId: 2 });
    socket.fire('voice-screenshare-watch-start', { channelId });
    expect(ctx.voicePeers.value).toEqual([{ userId: 2 }]);
    expect(ctx.activeScreenSharers.value).toEqual([{ userId: 2 }]);
    expect(engine.removePeer).not.toHaveBeenCalled();
    expect(Object.values(ctx.sounds).every((f) => f.mock.calls.length === 0)).toBe(true);
  });
});

// Every routed event fed malformed payloads, with an engine and cues that throw: nothing leaves a
// listener, and a well-formed message still arrives afterwards.
describe('malformed payloads', () => {
  const events = [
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
  ];
  const payloads: unknown[] = [
    undefined,
    null,
    0,
    'x',
    [],
    {},
    { channelId: {} },
    { channelId: 9, userId: { toString: null } },
    { channelId: 9, peers: [null, 1, 'x'], activeScreenSharers: [[]] },
    { channelId: 9, sharerUserId: 2, sharerEmail: {} },
    { serverId: 2, counts: { 1: {} } },
    { id: 1, channel_id: 3, body: null },
    Object.create(null),
  ];
  const throwing = () => {
    throw new Error('boom');
  };

  it.each(events)('%s', async (event) => {
    const engine = Object.fromEntries(
      ['startAsJoiner', 'isMicMuted', 'dispose', 'removePeer', 'unwatchRemoteScreen', 'ensureScreenShareForNewPeer'].map((k) => [k, throwing]),
    );
    const { socket, ctx } = bound(
      {
        joinedVoiceChannelId: ref(9),
        selectedTextChannelId: ref(3),
        contextServerId: ref(2),
        isScreenSharing: ref(true),
        sounds: { playJoinSound: throwing, playLeaveSound: throwing, playScreenShareAvailableSound: throwing, playStartedWatchingSound: throwing },
      },
      engine,
    );
    for (const p of payloads) expect(() => socket.fire(event, p)).not.toThrow();
    // Payloads that pass validation run into the throwing engine and cues without escaping either.
    expect(() => socket.fire(event, { channelId: 9, userId: 4, sharerUserId: 4, serverId: 2, counts: {} })).not.toThrow();
    await flush();
    socket.fire('new-message', msg(77, 3));
    await settle();
    expect(ctx.messages.value.map((m) => m.id)).toContain(77);
  });
});
