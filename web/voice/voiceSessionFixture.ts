// The voice session over shell state as the shell builds it, with a recording engine stand-in
// and a recorder of the sounds played; shared by the voice and realtime unit tests.
import { expect, vi } from 'vitest';
import type { Socket } from 'socket.io-client';
import { createShellDerived, createShellState, type ShellDerived, type ShellState } from '../core/shellState';
import { soundUrls } from '../core/soundUrls';
import type { VoiceRtc } from './voiceRtc';
import { createVoiceSession } from './voiceSession';

/** An engine whose every operation records its calls and succeeds. */
export function fakeEngine() {
  let muted = false;
  return {
    ensureMic: vi.fn(async () => null),
    startAsJoiner: vi.fn(async (_s: Socket, _c: number, _p: unknown[]) => {}),
    startScreenShare: vi.fn(async (_s: Socket, _c: number) => {}),
    stopScreenShare: vi.fn(async (_s: Socket, _c: number) => {}),
    watchRemoteScreen: vi.fn((_id: number) => true as const),
    unwatchRemoteScreen: vi.fn((_id: number) => {}),
    hasBufferedScreen: vi.fn(() => false),
    ensureScreenShareForNewPeer: vi.fn(async (_s: Socket, _c: number, _u: number) => {}),
    setMicMuted: vi.fn((v: boolean) => {
      muted = v;
    }),
    isMicMuted: vi.fn(() => muted),
    attachSignaling: vi.fn(),
    removePeer: vi.fn((_id: number): boolean => true),
    dispose: vi.fn(async () => {}),
  };
}

/** The `join-voice` payload of a click; the instance as given, else any. */
export const clickJoin = (channelId: number, instance: unknown = expect.any(String)) => ({ channelId, instance });
/** The `join-voice` payload a connect sends by itself. */
export const rejoin = (channelId: number, instance: unknown = expect.any(String)) => ({ channelId, instance, rejoin: true });

export const peer = (userId: number, username = `u${userId}`) => ({ userId, email: `${username}@x.test`, username, avatar_url: null });

export interface VoiceFixtureOptions {
  withEngine?: boolean;
  withSocket?: boolean;
  /** The connection to send on; by default one that records every emit. */
  socket?: Socket | null;
  /** A real engine in place of the stand-in. */
  engine?: VoiceRtc | null;
  /** Shell state shared with another controller. */
  shell?: { s: ShellState; v: ShellDerived };
}

/** The controller signed in as user 1, in server 5 with text channel 10 and voice channels 20 and 21. */
export function voiceFixture({ withEngine = true, withSocket = true, socket: given = null, engine: realEngine = null, shell }: VoiceFixtureOptions = {}) {
  const s = shell?.s ?? createShellState();
  const v = shell?.v ?? createShellDerived(s, { email: () => 'ana@x.test', username: () => 'ana', userId: () => 1 });
  s.activeKey.value = 5;
  s.channels.value = [
    { id: 10, name: 'geral', kind: 'text' },
    { id: 20, name: 'Sala', kind: 'voice' },
    { id: 21, name: 'Outra', kind: 'voice' },
  ];
  const emitted: [string, unknown][] = [];
  const socket = given ?? ({ emit: vi.fn((event: string, payload: unknown) => emitted.push([event, payload])) } as unknown as Socket);
  if (withSocket) s.socket.value = socket;
  const engine = fakeEngine();
  const closeServerSettings = vi.fn();
  const voice = createVoiceSession({
    channels: s.channels,
    socket: s.socket,
    joinedVoiceChannelId: s.joinedVoiceChannelId,
    voicePeers: s.voicePeers,
    voiceJoinError: s.voiceJoinError,
    selectedVoiceChannelId: s.selectedVoiceChannelId,
    selectedTextChannelId: s.selectedTextChannelId,
    messages: s.messages,
    isScreenSharing: s.isScreenSharing,
    activeScreenSharers: s.activeScreenSharers,
    watchingScreenUserIds: s.watchingScreenUserIds,
    micMuted: s.micMuted,
    voiceChannelOccupancy: s.voiceChannelOccupancy,
    otherScreenSharers: v.otherScreenSharers,
    getVoiceRtc: () => realEngine ?? (withEngine ? (engine as unknown as VoiceRtc) : null),
    closeServerSettings,
    accountUserId: v.accountUserId,
    contextServerId: v.contextServerId,
  });
  const events = voice.events;
  /** Clicks a voice channel and lets the service accept it with the given members. */
  const join = async (channelId = 20, peers = [peer(2)], activeScreenSharers: unknown[] = []) => {
    await voice.selectVoiceChannel(channelId);
    await events['voice-joined']({ channelId, peers, activeScreenSharers });
  };
  const sent = (name?: string) => emitted.filter(([e]) => name === undefined || e === name);
  return { s, v, voice, events, engine, socket, emitted, sent, join, closeServerSettings };
}

/**
 * Replaces the page's audio element by one that records each play; `sounds()` names the
 * assets played so far, in order.
 */
export function recordSounds() {
  let played: string[] = [];
  class RecordingAudio {
    constructor(readonly src: string) {}
    play() {
      played.push(this.src);
      return Promise.resolve();
    }
  }
  vi.stubGlobal('Audio', RecordingAudio);
  const name = (url: string) => Object.entries(soundUrls).find(([, u]) => u === url)?.[0];
  return {
    sounds: () => played.map(name),
    clear: () => {
      played = [];
    },
  };
}
