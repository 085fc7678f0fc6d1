// Which owner handles each received event: the voice events go to the voice session's handlers,
// live messages to the channel chat. The routing keeps no state of its own.
import type { Ref } from 'vue';
import type { ChannelMessage } from '../core/apiTypes';
import { createLiveBatch } from './liveBatch';
import { readNewMessage } from './payloads';

type ReadRef<T> = Readonly<Ref<T>>;

/** The routed voice events, in the order their listeners are registered. */
export const VOICE_EVENTS = [
  'voice-channel-occupancy',
  'voice-occupancy-snapshot',
  'voice-joined',
  'voice-join-failed',
  'voice-screenshare-broadcast',
  'voice-screenshare-watch-start',
  'voice-screenshare-ended',
  'voice-peer-joined',
  'voice-peer-left',
] as const;

export type VoiceEventName = (typeof VOICE_EVENTS)[number];

/** One handler per routed voice event; each reads and validates its own payload. */
export type VoiceEventHandlers = Record<VoiceEventName, (payload: unknown) => unknown>;

/** What a connect sends to join a voice channel again: the channel, this client instance, the mark. */
export interface VoiceRejoin {
  channelId: number;
  instance: string;
  rejoin: true;
}

/** The voice session as the connection sees it: its event handlers and what it joins on connect. */
export type VoiceRouting = VoiceEventHandlers & {
  /** The `join-voice` payload of every connect, or null when no voice channel is to be joined again. */
  rejoinVoice: () => VoiceRejoin | null;
};

export interface RealtimeEmit {
  (event: 'sign-out'): void;
}

/** Shell state the connection reads on every connect, and the owners of the routed events. */
export interface RealtimeContext {
  emit: RealtimeEmit;
  selectedTextChannelId: ReadRef<number | null>;
  joinedVoiceChannelId: ReadRef<number | null>;
  contextServerId: ReadRef<number | null>;
  /** The channel chat's handler of a live message, given a validated message. */
  onNewMessage: (message: ChannelMessage) => void;
  /** The voice session's handlers. */
  voiceEvents: VoiceRouting;
  /** Runs after the re-sends of every connect but the first (the chat reloads what it missed). */
  onReconnect?: () => unknown;
  /** The shared renewal of the service client; answers the renewal or null. */
  renewSession?: () => Promise<{ token?: unknown } | null | undefined>;
  /** Whether a stored refresh token remains (a renewal that could not reach the service keeps it). */
  hasStoredSignIn?: () => boolean;
}

/**
 * Live messages arriving within this window are applied together: a burst then costs one
 * re-render of the chat per window instead of one per message.
 */
export const LIVE_MESSAGE_BATCH_MS = 16;

/** Live messages applied per task at most; a larger burst goes on in the next tasks. */
export const LIVE_MESSAGES_PER_TASK = 25;

/** The handler of every routed event, by event name, in the order they are registered. */
export function createRoutes(ctx: RealtimeContext): Record<string, (payload: unknown) => unknown> {
  // Applied in arrival order, each against the channel open at that moment.
  const live = createLiveBatch<ChannelMessage>({
    apply: (message) => ctx.onNewMessage(message),
    windowMs: LIVE_MESSAGE_BATCH_MS,
    perTask: LIVE_MESSAGES_PER_TASK,
  });

  const routes: Record<string, (payload: unknown) => unknown> = {};
  for (const event of VOICE_EVENTS) routes[event] = ctx.voiceEvents[event];
  routes['new-message'] = (p) => {
    const message = readNewMessage(p);
    if (message) live.push(message);
  };
  return routes;
}
