// Validation of the payloads the service sends over the realtime connection. Each reader takes
// whatever arrived and answers a well-formed record, or null when the event must be ignored.
import type { ChannelMessage, IceCandidateWire, ScreenSharer, SessionDescriptionWire, VoicePeer } from '../core/apiTypes';
import { toId } from '../core/ids';
import type { VoiceOccupancy } from '../core/shellState';

type Obj = Record<string, unknown>;

const asObject = (v: unknown): Obj | null => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null);

/** A value as a number: numbers as they are, numeric text converted; anything else NaN. */
export function numeric(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}


const text = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);
const nonEmptyText = (v: unknown, fallback: string): string => (typeof v === 'string' && v !== '' ? v : fallback);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** `new-message`: a channel message with its ids and a text body. */
export function readNewMessage(p: unknown): ChannelMessage | null {
  const o = asObject(p);
  if (!o) return null;
  const id = toId(o.id);
  const channelId = toId(o.channel_id);
  if (id === null || channelId === null || typeof o.body !== 'string') return null;
  return {
    ...o,
    id,
    channel_id: channelId,
    body: o.body,
    created_at: text(o.created_at, ''),
    author_user_id: toId(o.author_user_id) as number,
    author_email: text(o.author_email, ''),
    author_username: text(o.author_username, ''),
    author_avatar_url: textOrNull(o.author_avatar_url),
  };
}

/** A count of members: a finite number of at least 0. */
const toCount = (v: unknown): number | null => {
  const n = numeric(v);
  return Number.isFinite(n) && n >= 0 ? n : null;
};

/** `voice-channel-occupancy`: one channel's count. */
export function readChannelOccupancy(p: unknown): { channelId: number; count: number } | null {
  const o = asObject(p);
  if (!o) return null;
  const channelId = toId(o.channelId);
  const count = toCount(o.count);
  return channelId === null || count === null ? null : { channelId, count };
}

/** `voice-occupancy-snapshot`: the server and its valid entries (invalid ones left out). */
export function readOccupancySnapshot(p: unknown): { serverId: number; counts: VoiceOccupancy } | null {
  const o = asObject(p);
  if (!o) return null;
  const serverId = toId(o.serverId);
  const raw = asObject(o.counts);
  if (serverId === null || !raw) return null;
  const counts: VoiceOccupancy = {};
  for (const [key, value] of Object.entries(raw)) {
    const channelId = toId(key);
    const count = toCount(value);
    if (channelId !== null && count !== null) counts[channelId] = count;
  }
  return { serverId, counts };
}

function readPeer(v: unknown): VoicePeer | null {
  const o = asObject(v);
  const userId = toId(o?.userId);
  if (!o || userId === null) return null;
  return { userId, email: text(o.email, ''), username: text(o.username, ''), avatar_url: textOrNull(o.avatar_url) };
}

function readSharer(v: unknown): ScreenSharer | null {
  const o = asObject(v);
  const userId = toId(o?.userId);
  if (!o || userId === null) return null;
  return { userId, email: nonEmptyText(o.email, '?'), username: text(o.username, '') };
}

const listOf = <T>(v: unknown, read: (x: unknown) => T | null): T[] =>
  Array.isArray(v) ? v.map(read).filter((x): x is T => x !== null) : [];

/** `voice-joined`: the channel, its members and its running shares (malformed entries left out). */
export function readVoiceJoined(p: unknown): { channelId: number; peers: VoicePeer[]; activeScreenSharers: ScreenSharer[] } | null {
  const o = asObject(p);
  const channelId = toId(o?.channelId);
  if (!o || channelId === null) return null;
  return { channelId, peers: listOf(o.peers, readPeer), activeScreenSharers: listOf(o.activeScreenSharers, readSharer) };
}

/** `voice-peer-joined`: the channel and the new member. */
export function readPeerJoined(p: unknown): { channelId: number; peer: VoicePeer } | null {
  const channelId = toId(asObject(p)?.channelId);
  const peer = readPeer(p);
  return channelId === null || !peer ? null : { channelId, peer };
}

/** `voice-peer-left`: the channel and the member who left. */
export function readPeerLeft(p: unknown): { channelId: number; userId: number } | null {
  const o = asObject(p);
  const channelId = toId(o?.channelId);
  const userId = toId(o?.userId);
  return channelId === null || userId === null ? null : { channelId, userId };
}

/** `voice-screenshare-broadcast`: the channel and the sharer, with its fallbacks. */
export function readShareBroadcast(p: unknown): { channelId: number; sharer: ScreenSharer } | null {
  const o = asObject(p);
  const channelId = toId(o?.channelId);
  const userId = toId(o?.sharerUserId);
  if (!o || channelId === null || userId === null) return null;
  return { channelId, sharer: { userId, email: nonEmptyText(o.sharerEmail, '?'), username: text(o.sharerUsername, '') } };
}

/** `voice-screenshare-watch-start`: the channel. */
export function readWatchStart(p: unknown): { channelId: number } | null {
  const channelId = toId(asObject(p)?.channelId);
  return channelId === null ? null : { channelId };
}

/** `voice-screenshare-ended`: the channel and the sharer. */
export function readShareEnded(p: unknown): { channelId: number; sharerUserId: number } | null {
  const o = asObject(p);
  const channelId = toId(o?.channelId);
  const sharerUserId = toId(o?.sharerUserId);
  return channelId === null || sharerUserId === null ? null : { channelId, sharerUserId };
}

function readDescription(v: unknown, type: 'offer' | 'answer'): SessionDescriptionWire | null {
  const o = asObject(v);
  return o && o.type === type && typeof o.sdp === 'string' ? { type, sdp: o.sdp } : null;
}

function readCandidate(v: unknown): IceCandidateWire | null {
  const o = asObject(v);
  if (!o || typeof o.candidate !== 'string') return null;
  const index = numeric(o.sdpMLineIndex);
  return {
    candidate: o.candidate,
    sdpMid: textOrNull(o.sdpMid),
    sdpMLineIndex: Number.isSafeInteger(index) && index >= 0 ? index : null,
    usernameFragment: textOrNull(o.usernameFragment),
  };
}

/** `voice-webrtc-offer`: sender, channel and an offer. */
export function readWebrtcOffer(p: unknown): { fromUserId: number; channelId: number; sdp: SessionDescriptionWire } | null {
  const o = asObject(p);
  const fromUserId = toId(o?.fromUserId);
  const channelId = toId(o?.channelId);
  const sdp = readDescription(o?.sdp, 'offer');
  return fromUserId === null || channelId === null || !sdp ? null : { fromUserId, channelId, sdp };
}

/** `voice-webrtc-answer`: sender and an answer. */
export function readWebrtcAnswer(p: unknown): { fromUserId: number; channelId: number | null; sdp: SessionDescriptionWire } | null {
  const o = asObject(p);
  const fromUserId = toId(o?.fromUserId);
  const sdp = readDescription(o?.sdp, 'answer');
  return fromUserId === null || !sdp ? null : { fromUserId, channelId: toId(o?.channelId), sdp };
}

/** `voice-webrtc-ice`: sender and one candidate. */
export function readWebrtcIce(p: unknown): { fromUserId: number; channelId: number | null; candidate: IceCandidateWire } | null {
  const o = asObject(p);
  const fromUserId = toId(o?.fromUserId);
  const candidate = readCandidate(o?.candidate);
  return fromUserId === null || !candidate ? null : { fromUserId, channelId: toId(o?.channelId), candidate };
}

/** The readers of the three signalling events the voice engine listens to itself. */
export const signalingReaders: Record<string, (p: unknown) => unknown> = {
  'voice-webrtc-offer': readWebrtcOffer,
  'voice-webrtc-answer': readWebrtcAnswer,
  'voice-webrtc-ice': readWebrtcIce,
};
