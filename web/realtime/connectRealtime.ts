// The one realtime connection of the signed-in shell: its options, what is sent again on every
// connect, how refused and failed attempts are told apart, and the routing of received events.
import { io, type Socket } from 'socket.io-client';
import type { ShallowRef } from 'vue';
import { apiBase as defaultApiBase } from '../core/config';
import { readRefreshToken } from '../core/refreshTokenStore';
import { signInEpoch } from '../core/session';
import { signalingReaders } from './payloads';
import { createRoutes, type RealtimeContext } from './routing';

export type { RealtimeContext, RealtimeEmit } from './routing';

/** The voice engine as the connection sees it: it registers its own signalling listeners. */
export interface SignalingEngine {
  attachSignaling?: (socket: Socket) => void;
}

export interface ConnectRealtimeOptions {
  /** The service base address; the configured one by default. */
  apiBase?: string;
  /** The access token of this moment; read again at every handshake attempt. */
  getToken: () => string;
  socket: ShallowRef<Socket | null>;
  getVoiceRtc: () => SignalingEngine | null;
  context: RealtimeContext;
  /** Creates the connection (tests hand in a fake). */
  createSocket?: (url: string, opts: Record<string, unknown>) => Socket;
}

/**
 * Delay before the k-th retry (k from 0): 1000 x 2^k ms moved at random by up to half of it,
 * capped at 5000 ms, whole milliseconds; the same rule as the client's own reconnection.
 */
export function reconnectDelay(k: number, random: () => number = Math.random): number {
  const base = 1000 * 2 ** Math.min(k, 10);
  const jitter = (random() * 2 - 1) * 0.5 * base;
  return Math.floor(Math.min(base + jitter, 5000));
}

// Connections the shell has closed; nothing reopens them.
const closedSockets = new WeakSet<object>();
// Each connection's own timer for a retry it schedules itself.
const retryTimers = new WeakMap<object, ReturnType<typeof setTimeout>>();

/** Closes the connection for good: no renewal or retry started before brings it back. */
export function disconnectRealtime(socket: Socket | null | undefined): void {
  if (!socket) return;
  closedSockets.add(socket);
  const timer = retryTimers.get(socket);
  if (timer !== undefined) clearTimeout(timer);
  socket.disconnect();
}

/** Wraps a listener so that nothing it throws or rejects leaves it. */
function guarded(handler: (payload: unknown) => unknown): (payload: unknown) => void {
  return (payload) => {
    try {
      const result = handler(payload);
      if (result && typeof (result as Promise<unknown>).catch === 'function') (result as Promise<unknown>).catch(() => undefined);
    } catch {
      // A malformed event is dropped; the connection goes on.
    }
  };
}

/**
 * The connection as the voice engine gets it: its listeners of the signalling events receive
 * only well-formed payloads, and nothing they throw leaves them. Everything else passes through.
 */
export function signalingView(socket: Socket): Socket {
  const view: Socket = new Proxy(socket, {
    get(target, key) {
      if (key === 'on') {
        return (event: string, listener: (...args: unknown[]) => unknown) => {
          const read = signalingReaders[event];
          target.on(
            event,
            read
              ? guarded((payload) => {
                  const valid = read(payload);
                  return valid === null ? undefined : listener(valid);
                })
              : (listener as never),
          );
          return view;
        };
      }
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  return view;
}

/** Whether this sign-in still owns the connection. */
type Liveness = () => boolean;

/**
 * Registers the listeners of one connection, in this order: `connect_error`, `connect`, the
 * ten routed events; plus the reconnection after a disconnect by the service.
 *
 * A failed attempt (service unreachable, time-out) leaves the client's own reconnection at work.
 * A refused handshake renews the session once through the shared renewal and tries again with
 * the new token; a refusal after that renewal, or a renewal the service refused, signs out. A
 * renewal that could not reach the service keeps the stored sign-in and tries again later.
 */
export function bindRealtimeEvents(socket: Socket, ctx: RealtimeContext, isLive: Liveness = () => true): void {
  const live = () => !closedSockets.has(socket) && isLive();
  let renewedSinceConnect = false;
  let retries = 0;
  let signedOut = false;
  let connectedBefore = false;

  const signOut = () => {
    if (signedOut || !live()) return;
    signedOut = true;
    ctx.emit('sign-out');
  };

  const retryLater = () => {
    const previous = retryTimers.get(socket);
    if (previous !== undefined) clearTimeout(previous);
    const timer = setTimeout(() => {
      retryTimers.delete(socket);
      if (live() && !socket.connected) socket.connect();
    }, reconnectDelay(retries));
    retries += 1;
    retryTimers.set(socket, timer);
  };

  async function onRefused(): Promise<void> {
    if (renewedSinceConnect || !ctx.renewSession) {
      signOut();
      return;
    }
    renewedSinceConnect = true;
    let renewed: { token?: unknown } | null | undefined = null;
    try {
      renewed = await ctx.renewSession();
    } catch {
      renewed = null;
    }
    if (!live()) return;
    if (renewed && typeof renewed.token === 'string' && renewed.token !== '') {
      socket.connect();
      return;
    }
    const stillStored = (ctx.hasStoredSignIn ?? (() => readRefreshToken() !== ''))();
    if (stillStored) {
      // The renewal did not reach the service: no verdict on the session yet.
      renewedSinceConnect = false;
      retryLater();
      return;
    }
    signOut();
  }

  socket.on('connect_error', () => {
    if (!live()) return;
    // While the client still reconnects by itself the attempt failed to reach the service;
    // a refusal by the service leaves the connection inactive.
    if (socket.active) return;
    void onRefused();
  });

  socket.on('connect', () => {
    renewedSinceConnect = false;
    retries = 0;
    const text = ctx.selectedTextChannelId.value;
    const voice = ctx.voiceEvents.rejoinVoice();
    const server = ctx.contextServerId.value;
    if (text != null) socket.emit('join-channel', { channelId: text });
    if (voice != null) socket.emit('join-voice', voice);
    if (server != null) socket.emit('voice-occupancy-request', { serverId: server });
    // Whatever was broadcast while the connection was down never arrives; the owners reload it.
    if (connectedBefore) guarded(() => ctx.onReconnect?.())(undefined);
    connectedBefore = true;
  });

  for (const [event, handler] of Object.entries(createRoutes(ctx))) socket.on(event, guarded(handler));

  socket.on('disconnect', (reason: string) => {
    // A disconnect by the service is not the end of the session: connect again.
    if (reason === 'io server disconnect' && live()) retryLater();
  });
}

/**
 * Opens the connection (handshake auth read at each attempt, WebSocket only), hands it to the
 * voice engine's signalling, binds the routing, keeps it in `socket`, and joins the text channel
 * already selected.
 */
export function connectRealtime(o: ConnectRealtimeOptions): Socket {
  const epoch = signInEpoch();
  const create = o.createSocket ?? ((url: string, opts: Record<string, unknown>) => io(url, opts));
  const socket = create(o.apiBase ?? defaultApiBase, {
    path: '/socket.io/',
    transports: ['websocket', 'polling'],
    auth: (cb: (data: { token: string }) => void) => cb({ token: o.getToken() }),
  });
  try {
    o.getVoiceRtc()?.attachSignaling?.(signalingView(socket));
  } catch {
    // A voice engine that cannot listen leaves the rest of the connection working.
  }
  bindRealtimeEvents(socket, o.context, () => signInEpoch() === epoch);
  o.socket.value = socket;
  const selected = o.context.selectedTextChannelId.value;
  if (selected != null) socket.emit('join-channel', { channelId: selected });
  return socket;
}
