// The realtime connection. This first form opens the Socket.IO connection and routes nothing yet.
import { io, type Socket } from 'socket.io-client';
import type { ShallowRef, Ref } from 'vue';
import { apiBase } from '../core/config';
import type { VoiceRtc } from '../voice/voiceRtc';

export type RealtimeContext = Record<string, unknown>;

export interface ConnectRealtimeOptions {
  token: string;
  socket: ShallowRef<Socket | null>;
  selectedTextChannelId: Ref<number | null>;
  getVoiceRtc: () => VoiceRtc | null;
  context: RealtimeContext;
}

/** Registers the routed listeners of one connection. */
export function bindRealtimeEvents(_socket: Socket, _context: RealtimeContext): void {}

/** Opens the connection with the access token of this moment and keeps it in `socket`. */
export function connectRealtime(o: ConnectRealtimeOptions): Socket {
  const socket = io(apiBase, { auth: { token: o.token }, transports: ['websocket', 'polling'] });
  o.getVoiceRtc()?.attachSignaling(socket);
  bindRealtimeEvents(socket, o.context);
  o.socket.value = socket;
  if (o.selectedTextChannelId.value != null) socket.emit('join-channel', { channelId: o.selectedTextChannelId.value });
  return socket;
}
