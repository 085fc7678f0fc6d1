import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Socket } from 'socket.io-client';
import { bindRealtimeEvents, type RealtimeContext } from './connectRealtime';
import { setupServers } from '../servers/testSupport';
import { peer, voiceFixture } from '../voice/voiceSessionFixture';

/** A Socket.IO socket stand-in whose id is known only while connected. */
class FakeSocket {
  listeners = new Map<string, ((...a: unknown[]) => unknown)[]>();
  emits: [string, unknown][] = [];
  active = true;
  connected = false;
  connectionId = 'c1';
  get id() {
    return this.connected ? this.connectionId : undefined;
  }
  on(event: string, fn: (...a: unknown[]) => unknown) {
    if (!this.listeners.has(event)) this.listeners.set(event, []);
    this.listeners.get(event)!.push(fn);
    return this;
  }
  emit(event: string, payload: unknown) {
    this.emits.push([event, payload]);
    return this;
  }
  connect() {
    return this;
  }
  disconnect() {
    return this;
  }
  fire(event: string, ...args: unknown[]) {
    return (this.listeners.get(event) ?? []).map((fn) => fn(...args));
  }
  reconnectAs(id: string) {
    this.connectionId = id;
    this.connected = true;
    return this.fire('connect');
  }
  joins() {
    return this.emits.filter(([e]) => e === 'join-voice').map(([, p]) => p);
  }
}

function shell() {
  const socket = new FakeSocket();
  const chat = setupServers();
  const t = voiceFixture({ socket: socket as unknown as Socket, shell: { s: chat.s, v: chat.v } });
  const ctx = {
    emit: vi.fn(),
    selectedTextChannelId: t.s.selectedTextChannelId,
    joinedVoiceChannelId: t.s.joinedVoiceChannelId,
    contextServerId: t.v.contextServerId,
    onNewMessage: chat.servers.onNewMessage,
    voiceEvents: t.voice.events,
  } as unknown as RealtimeContext;
  bindRealtimeEvents(socket as unknown as Socket, ctx);
  return { socket, t };
}

const answer = { channelId: 20, peers: [peer(2)], activeScreenSharers: [] };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('a click that waited in the send buffer', () => {
  it('a click flushed from the send buffer, its answer lost, is re-joined naming the connection it went out on', async () => {
    const { socket, t } = shell();
    socket.reconnectAs('c1');
    socket.connected = false;
    await t.voice.selectVoiceChannel(20);
    socket.reconnectAs('c2'); // the buffered join goes out on c2
    socket.emits.length = 0;
    socket.reconnectAs('c3');
    expect(socket.joins()).toEqual([{ channelId: 20, rejoin: 'c2' }]);
  });
});

describe('a click while a re-join is in flight', () => {
  it('the refusal of the re-join does not end the call the click asked for', async () => {
    const { socket, t } = shell();
    socket.reconnectAs('c1');
    await t.voice.selectVoiceChannel(20);
    await Promise.all(socket.fire('voice-joined', answer));
    socket.reconnectAs('c2'); // re-join of 20 out; another instance holds the call
    await t.voice.selectVoiceChannel(20); // the user clicks the channel: a plain join that takes the call
    expect(socket.joins().at(-1)).toEqual({ channelId: 20 });
    // The service answers in order: the re-join refused, then the click joined.
    await Promise.all(socket.fire('voice-join-failed', { channelId: 20 }));
    await Promise.all(socket.fire('voice-joined', answer));
    expect(t.s.joinedVoiceChannelId.value).toBe(20);
    expect(t.s.voiceJoinError.value).toBe('');
    expect(socket.emits.filter(([e]) => e === 'leave-voice').at(-1)).not.toEqual(['leave-voice', { channelId: 20 }]);
  });
});
