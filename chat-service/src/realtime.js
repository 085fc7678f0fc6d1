// Socket.IO side of the service: text-channel rooms, live messages, voice calls with signalling
// relayed only between members of one call, screen-share announcements and call occupancy.
import { Server } from 'socket.io';
import { isAllowedOrigin } from './cors.js';
import { HttpError, toId } from './http.js';
import * as parser from './parser.js';

const asObject = (p) => (p !== null && typeof p === 'object' && !Array.isArray(p) ? p : null);
const textRoom = (channelId) => `text:${channelId}`;
const SDP_MAX = 200_000;
const CANDIDATE_MAX = 4096;

const optionalText = (v) => (typeof v === 'string' ? v : null);

function sessionDescription(value, type) {
  const d = asObject(value);
  if (!d || d.type !== type || typeof d.sdp !== 'string' || d.sdp.length > SDP_MAX) return null;
  return { type: d.type, sdp: d.sdp };
}

function iceCandidate(value) {
  const c = asObject(value);
  if (!c || typeof c.candidate !== 'string' || c.candidate.length > CANDIDATE_MAX) return null;
  const index = c.sdpMLineIndex;
  return {
    candidate: c.candidate,
    sdpMid: optionalText(c.sdpMid),
    sdpMLineIndex: Number.isInteger(index) && index >= 0 ? index : null,
    usernameFragment: optionalText(c.usernameFragment),
  };
}

/**
 * Attaches Socket.IO at /socket.io to the HTTP server. The handshake must carry a valid access
 * token in auth {token}; otherwise the connection is refused with the error "Unauthorized".
 * Returns the hooks the REST side calls after changes and close().
 */
export function attachRealtime(httpServer, { store, controls, log }) {
  const io = new Server(httpServer, {
    path: '/socket.io',
    serveClient: false,
    parser,
    maxHttpBufferSize: 1_000_000,
    cors: { origin: (origin, cb) => cb(null, isAllowedOrigin(origin)), allowedHeaders: ['Authorization', 'Content-Type'] },
  });

  const socketsByUser = new Map(); // user id -> Set(socket)
  const calls = new Map(); // user id -> {channelId, socket}: at most one call per user
  // user id -> {socketId, instance} of the latest join accepted; kept after that call ends
  const latestJoins = new Map();
  const callMembers = new Map(); // channel id -> Set(user id), in joining order
  const sharers = new Map(); // channel id -> Set(user id)

  function deliver(socket, event, payload) {
    const send = () => socket.emit(event, payload);
    if (controls) controls.deliverEvent(event, send);
    else send();
  }

  const userSockets = (userId) => [...(socketsByUser.get(userId) ?? [])];

  function toServerMembers(serverId, event, payload) {
    for (const [userId] of socketsByUser) {
      if (store.isMember(serverId, userId)) for (const s of userSockets(userId)) deliver(s, event, payload);
    }
  }

  function toCall(channelId, event, payload, exceptUserId) {
    for (const userId of callMembers.get(channelId) ?? []) {
      if (userId !== exceptUserId) deliver(calls.get(userId).socket, event, payload);
    }
  }

  const voicePeer = (user) => ({ userId: user.id, email: user.email, username: user.username, avatar_url: store.avatarUrl(user) });
  const sharer = (user) => ({ userId: user.id, email: user.email, username: user.username });

  function occupancyChanged(channelId, serverId = store.channels.get(channelId)?.serverId) {
    if (!serverId) return;
    toServerMembers(serverId, 'voice-channel-occupancy', { channelId, count: callMembers.get(channelId)?.size ?? 0 });
  }

  /**
   * Takes these users out of the channel's call at once and tells the members who stay.
   * Answers the calls taken, {userId, socket}, and the members the call had before.
   */
  function takeOutOfCall(channelId, userIds, serverId) {
    const members = callMembers.get(channelId);
    const taken = userIds.filter((id) => members?.has(id)).map((id) => ({ userId: id, socket: calls.get(id).socket }));
    if (taken.length === 0) return { taken, before: [] };
    const before = [...members];
    const shares = sharers.get(channelId);
    for (const { userId } of taken) {
      calls.delete(userId);
      members.delete(userId);
    }
    if (members.size === 0) callMembers.delete(channelId);
    for (const { userId } of taken) {
      if (shares?.delete(userId)) toCall(channelId, 'voice-screenshare-ended', { channelId, sharerUserId: userId });
    }
    if (shares?.size === 0) sharers.delete(channelId);
    for (const { userId } of taken) toCall(channelId, 'voice-peer-left', { channelId, userId });
    occupancyChanged(channelId, serverId);
    return { taken, before };
  }

  /** The user leaves the call (a leave, a new join, a closed connection); the others are told. */
  function leaveCall(userId) {
    const call = calls.get(userId);
    if (call) takeOutOfCall(call.channelId, [userId]);
  }

  /**
   * The service ends the call of these users: besides the members who stay, each of them hears
   * that every other member left, then that its own call is over (voice-join-failed makes the
   * client drop the call).
   */
  function endCallFor(channelId, userIds, serverId) {
    const { taken, before } = takeOutOfCall(channelId, userIds, serverId);
    for (const { userId, socket } of taken) {
      for (const other of before) if (other !== userId) deliver(socket, 'voice-peer-left', { channelId, userId: other });
      deliver(socket, 'voice-join-failed', { channelId });
    }
  }

  /** The caller's call when it runs from this socket in this channel, else null. */
  function ownCall(socket, channelId) {
    const call = calls.get(socket.data.userId);
    return call && call.socket === socket && call.channelId === channelId ? call : null;
  }

  function joinVoice(socket, payload) {
    const userId = socket.data.userId;
    const p = asObject(payload);
    const channelId = toId(p?.channelId);
    const channel = channelId === null ? null : store.channels.get(channelId);
    if (!channel || channel.kind !== 'voice' || !store.isMember(channel.serverId, userId)) {
      deliver(socket, 'voice-join-failed', { channelId, message: 'Não foi possível entrar neste canal de voz.' });
      return;
    }
    const previous = calls.get(userId);
    // Every join names the client instance it comes from (`instance`); a client joining again by
    // itself after a reconnect marks it (`rejoin: true`). A re-join is accepted only from the
    // instance of the user's latest accepted join (a connection of it may not have been seen to
    // close yet), or when no join is on record. Once the user has joined from another instance,
    // whether that call still runs or was left or closed since, the re-join is refused, so that
    // client ends its own call. Naming no instance counts as another one.
    const instance = typeof p.instance === 'string' ? p.instance : null;
    const latest = latestJoins.get(userId);
    if (p.rejoin === true && latest && latest.socketId !== socket.id && (instance === null || latest.instance !== instance)) {
      deliver(socket, 'voice-join-failed', { channelId, rejoin: true });
      return;
    }
    latestJoins.set(userId, { socketId: socket.id, instance });
    // One call per user: a new join ends the previous one. Held from another connection (a
    // second instance), that connection is told its call is over, so it lets go of it.
    if (previous && previous.socket !== socket) endCallFor(previous.channelId, [userId]);
    else leaveCall(userId);
    const others = [...(callMembers.get(channelId) ?? [])];
    calls.set(userId, { channelId, socket });
    if (!callMembers.has(channelId)) callMembers.set(channelId, new Set());
    callMembers.get(channelId).add(userId);
    const user = store.users.get(userId);
    deliver(socket, 'voice-joined', {
      channelId,
      peers: others.map((id) => voicePeer(store.users.get(id))),
      activeScreenSharers: [...(sharers.get(channelId) ?? [])].map((id) => sharer(store.users.get(id))),
    });
    toCall(channelId, 'voice-peer-joined', { channelId, ...voicePeer(user) }, userId);
    occupancyChanged(channelId);
  }

  function relay(socket, event, payload, field, check) {
    const p = asObject(payload);
    const userId = socket.data.userId;
    const channelId = toId(p?.channelId);
    const targetId = toId(p?.targetUserId);
    if (channelId === null || targetId === null || targetId === userId || !ownCall(socket, channelId)) return;
    const target = calls.get(targetId);
    if (!target || target.channelId !== channelId) return;
    const value = check(p[field]);
    if (!value) return;
    deliver(target.socket, event, { fromUserId: userId, channelId, [field]: value });
  }

  const handlers = {
    'join-channel'(socket, payload) {
      const channelId = toId(asObject(payload)?.channelId);
      const channel = channelId === null ? null : store.channels.get(channelId);
      if (channel && channel.kind === 'text' && store.isMember(channel.serverId, socket.data.userId)) socket.join(textRoom(channelId));
    },
    'leave-channel'(socket, payload) {
      const channelId = toId(asObject(payload)?.channelId);
      if (channelId !== null) socket.leave(textRoom(channelId));
    },
    'send-message'(socket, payload) {
      const p = asObject(payload);
      const channelId = toId(p?.channelId);
      if (channelId === null) return;
      let message;
      try {
        message = store.postChannelMessage(socket.data.userId, channelId, p.body);
      } catch (err) {
        if (err instanceof HttpError) return; // not a member, not a text channel, or a body out of bounds
        throw err;
      }
      for (const id of io.of('/').adapter.rooms.get(textRoom(channelId)) ?? []) {
        const s = io.of('/').sockets.get(id);
        if (s) deliver(s, 'new-message', message);
      }
    },
    'join-voice': joinVoice,
    'leave-voice'(socket, payload) {
      const channelId = toId(asObject(payload)?.channelId);
      if (channelId !== null && ownCall(socket, channelId)) leaveCall(socket.data.userId);
    },
    'voice-occupancy-request'(socket, payload) {
      const serverId = toId(asObject(payload)?.serverId);
      if (serverId === null || !store.servers.has(serverId) || !store.isMember(serverId, socket.data.userId)) return;
      const counts = {};
      for (const c of store.serverChannels(serverId)) if (c.kind === 'voice') counts[c.id] = callMembers.get(c.id)?.size ?? 0;
      deliver(socket, 'voice-occupancy-snapshot', { serverId, counts });
    },
    'voice-screenshare-start'(socket, payload) {
      const channelId = toId(asObject(payload)?.channelId);
      if (channelId === null || !ownCall(socket, channelId)) return;
      const userId = socket.data.userId;
      if (!sharers.has(channelId)) sharers.set(channelId, new Set());
      sharers.get(channelId).add(userId);
      const user = store.users.get(userId);
      toCall(channelId, 'voice-screenshare-broadcast', { channelId, sharerUserId: userId, sharerEmail: user.email, sharerUsername: user.username }, userId);
    },
    'voice-screenshare-stop'(socket, payload) {
      const channelId = toId(asObject(payload)?.channelId);
      if (channelId === null || !ownCall(socket, channelId)) return;
      const userId = socket.data.userId;
      const shares = sharers.get(channelId);
      if (!shares?.delete(userId)) return;
      if (shares.size === 0) sharers.delete(channelId);
      toCall(channelId, 'voice-screenshare-ended', { channelId, sharerUserId: userId }, userId);
    },
    'voice-screenshare-watch-start'(socket, payload) {
      const p = asObject(payload);
      const channelId = toId(p?.channelId);
      const sharerId = toId(p?.sharerUserId);
      if (channelId === null || sharerId === null || sharerId === socket.data.userId || !ownCall(socket, channelId)) return;
      const target = calls.get(sharerId);
      if (!target || target.channelId !== channelId || !sharers.get(channelId)?.has(sharerId)) return;
      deliver(target.socket, 'voice-screenshare-watch-start', { channelId });
    },
    'voice-webrtc-offer': (socket, payload) => relay(socket, 'voice-webrtc-offer', payload, 'sdp', (v) => sessionDescription(v, 'offer')),
    'voice-webrtc-answer': (socket, payload) => relay(socket, 'voice-webrtc-answer', payload, 'sdp', (v) => sessionDescription(v, 'answer')),
    'voice-webrtc-ice': (socket, payload) => relay(socket, 'voice-webrtc-ice', payload, 'candidate', iceCandidate),
  };

  io.use((socket, next) => {
    const signIn = store.authenticateSession(asObject(socket.handshake.auth)?.token);
    if (!signIn) {
      next(new Error('Unauthorized'));
      return;
    }
    socket.data.userId = signIn.user.id;
    // The connection lives as long as its sign-in, not as long as the access token it presented.
    socket.data.sessionId = signIn.sessionId;
    next();
  });

  io.on('connection', (socket) => {
    const userId = socket.data.userId;
    if (!socketsByUser.has(userId)) socketsByUser.set(userId, new Set());
    socketsByUser.get(userId).add(socket);
    controls?.recordEvent({ kind: 'connect', userId, socketId: socket.id });

    socket.onAny((event, ...args) => controls?.recordEvent({ kind: 'event', userId, socketId: socket.id, event, payload: args[0] ?? null }));
    for (const [event, handler] of Object.entries(handlers)) {
      socket.on(event, (payload) => {
        try {
          handler(socket, payload);
        } catch (err) {
          log(`[error] ${event}: ${err?.stack || err}`);
        }
      });
    }
    socket.on('disconnect', (reason) => {
      socketsByUser.get(userId)?.delete(socket);
      if (socketsByUser.get(userId)?.size === 0) socketsByUser.delete(userId);
      if (calls.get(userId)?.socket === socket) leaveCall(userId);
      controls?.recordEvent({ kind: 'disconnect', userId, socketId: socket.id, reason });
    });
  });

  function leaveRooms(channelIds, userId = null) {
    for (const channelId of channelIds) {
      const room = textRoom(channelId);
      for (const id of [...(io.of('/').adapter.rooms.get(room) ?? [])]) {
        const s = io.of('/').sockets.get(id);
        if (s && (userId === null || s.data.userId === userId)) s.leave(room);
      }
    }
  }

  function endCallsIn(channelIds, serverId) {
    for (const channelId of channelIds) endCallFor(channelId, [...(callMembers.get(channelId) ?? [])], serverId);
  }

  return {
    io,
    userSockets,
    calls,
    occupancyChanged,
    /** After a channel was deleted: its room is emptied and its call ended. */
    channelDeleted(channel) {
      leaveRooms([channel.id]);
      endCallsIn([channel.id], channel.serverId);
    },
    /** After a server was deleted. */
    serverDeleted(serverId, channelIds) {
      leaveRooms(channelIds);
      endCallsIn(channelIds, serverId);
    },
    /** After a member was removed: the user leaves the server's rooms and its call. */
    memberRemoved(serverId, userId) {
      const channelIds = store.serverChannels(serverId).map((c) => c.id);
      leaveRooms(channelIds, userId);
      const call = calls.get(userId);
      if (call && channelIds.includes(call.channelId)) endCallFor(call.channelId, [userId], serverId);
    },
    /** After a sign-in ended: its connections are disconnected from the service side. */
    sessionEnded(sessionId) {
      for (const s of [...io.of('/').sockets.values()]) if (s.data.sessionId === sessionId) s.disconnect(true);
    },
    /** Drops every connection of the user: "transport" closes the transport (the client reconnects),
     *  "server" disconnects from the service side (the client stays disconnected). */
    dropUser(userId, mode = 'transport') {
      const list = userSockets(userId);
      for (const s of list) {
        if (mode === 'server') s.disconnect(true);
        else s.conn.close();
      }
      return list.length;
    },
    connections() {
      const list = [];
      for (const [, s] of io.of('/').sockets) {
        list.push({
          socketId: s.id,
          userId: s.data.userId,
          rooms: [...s.rooms].filter((r) => r !== s.id),
          voiceChannelId: calls.get(s.data.userId)?.socket === s ? calls.get(s.data.userId).channelId : null,
        });
      }
      return list;
    },
    /** Closes every transport without a disconnect packet, as a service going down would. */
    async close() {
      io.engine.close();
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
}
