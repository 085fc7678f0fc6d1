// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  readChannelOccupancy,
  readNewMessage,
  readOccupancySnapshot,
  readPeerJoined,
  readPeerLeft,
  readShareBroadcast,
  readShareEnded,
  readVoiceJoined,
  readWatchStart,
  readWebrtcAnswer,
  readWebrtcIce,
  readWebrtcOffer,
} from './payloads';

// Payloads that are not objects at all; every reader drops them.
const notObjects: unknown[] = [undefined, null, 7, 'text', true, [], [1, 2]];

const readers = {
  readNewMessage,
  readChannelOccupancy,
  readOccupancySnapshot,
  readVoiceJoined,
  readPeerJoined,
  readPeerLeft,
  readShareBroadcast,
  readWatchStart,
  readShareEnded,
  readWebrtcOffer,
  readWebrtcAnswer,
  readWebrtcIce,
};

describe('every reader', () => {
  it.each(Object.entries(readers))('%s drops payloads that are not objects', (_name, read) => {
    for (const p of notObjects) expect(read(p)).toBeNull();
    expect(read({})).toBeNull();
  });
});


const message = (over: Record<string, unknown> = {}) => ({
  id: 1,
  channel_id: 3,
  body: 'olá',
  created_at: '2026-01-01 10:00',
  author_user_id: 7,
  author_email: 'a@x.test',
  author_username: 'ana',
  author_avatar_url: null,
  ...over,
});

describe('new-message', () => {
  it('keeps a well-formed message and its fields', () => {
    expect(readNewMessage(message())).toEqual(message());
  });

  it('fills missing text fields and numbers text ids', () => {
    const read = readNewMessage({ id: '4', channel_id: '3', body: '<b>x</b>' });
    expect(read).toMatchObject({
      id: 4,
      channel_id: 3,
      body: '<b>x</b>',
      created_at: '',
      author_email: '',
      author_username: '',
      author_avatar_url: null,
    });
  });

  it.each([
    ['no id', { id: undefined }],
    ['id 0', { id: 0 }],
    ['fractional id', { id: 1.5 }],
    ['channel as text', { channel_id: 'three' }],
    ['no channel', { channel_id: null }],
    ['body not text', { body: 42 }],
    ['body as object', { body: { html: '<script>' } }],
  ])('drops a message with %s', (_label, over) => {
    expect(readNewMessage(message(over))).toBeNull();
  });

  it('replaces odd author fields by their empty forms', () => {
    expect(readNewMessage(message({ author_email: 5, author_username: {}, author_avatar_url: 9 }))).toMatchObject({
      author_email: '',
      author_username: '',
      author_avatar_url: null,
    });
  });
});

describe('voice-channel-occupancy', () => {
  it.each([
    [{ channelId: 4, count: 2 }, { channelId: 4, count: 2 }],
    [{ channelId: '4', count: '3' }, { channelId: 4, count: 3 }],
    [{ channelId: 4, count: 0 }, { channelId: 4, count: 0 }],
    [{ channelId: 4, count: 1.5 }, { channelId: 4, count: 1.5 }],
    [{ channelId: 0, count: 1 }, null],
    [{ channelId: 2.5, count: 1 }, null],
    [{ channelId: 'x', count: 1 }, null],
    [{ channelId: 4, count: -1 }, null],
    [{ channelId: 4, count: 'many' }, null],
    [{ channelId: 4, count: null }, null],
    [{ channelId: 4, count: Infinity }, null],
    [{ channelId: 4 }, null],
    [{ channelId: true, count: 1 }, null],
  ])('%j -> %j', (payload, expected) => {
    expect(readChannelOccupancy(payload)).toEqual(expected);
  });
});

describe('voice-occupancy-snapshot', () => {
  it('keeps the valid entries, numbered, and leaves the others out', () => {
    expect(
      readOccupancySnapshot({ serverId: 2, counts: { 5: 1, '6': '2', 0: 3, x: 1, 7: -1, 8: 'n', 9: null, 10: 0 } }),
    ).toEqual({ serverId: 2, counts: { 5: 1, 6: 2, 10: 0 } });
  });

  it('an empty counts object gives an empty map', () => {
    expect(readOccupancySnapshot({ serverId: '2', counts: {} })).toEqual({ serverId: 2, counts: {} });
  });

  it.each([
    ['no server', { counts: {} }],
    ['server 0', { serverId: 0, counts: {} }],
    ['counts null', { serverId: 2, counts: null }],
    ['counts a number', { serverId: 2, counts: 5 }],
    ['counts a list', { serverId: 2, counts: [1, 2] }],
  ])('drops a snapshot with %s', (_label, payload) => {
    expect(readOccupancySnapshot(payload)).toBeNull();
  });
});

describe('voice-joined', () => {
  it('keeps the members and shares, leaving malformed entries out', () => {
    expect(
      readVoiceJoined({
        channelId: 9,
        peers: [{ userId: 2, email: 'b@x', username: 'bia', avatar_url: '/a.webp' }, { userId: 'x' }, null, { userId: 3 }],
        activeScreenSharers: [{ userId: 2, email: 'b@x', username: 'bia' }, { email: 'no id' }, { userId: 4 }],
      }),
    ).toEqual({
      channelId: 9,
      peers: [
        { userId: 2, email: 'b@x', username: 'bia', avatar_url: '/a.webp' },
        { userId: 3, email: '', username: '', avatar_url: null },
      ],
      activeScreenSharers: [
        { userId: 2, email: 'b@x', username: 'bia' },
        { userId: 4, email: '?', username: '' },
      ],
    });
  });

  it.each([
    ['no lists', { channelId: 9 }],
    ['lists of the wrong type', { channelId: 9, peers: 'all', activeScreenSharers: { userId: 1 } }],
  ])('gives empty lists with %s', (_label, payload) => {
    expect(readVoiceJoined(payload)).toEqual({ channelId: 9, peers: [], activeScreenSharers: [] });
  });

  it('drops an event without a channel', () => {
    expect(readVoiceJoined({ peers: [] })).toBeNull();
    expect(readVoiceJoined({ channelId: -1 })).toBeNull();
  });
});

describe('membership and share events', () => {
  it.each([
    ['peer joined', readPeerJoined, { channelId: 9, userId: 2, email: 'b@x' }, { channelId: 9, peer: { userId: 2, email: 'b@x', username: '', avatar_url: null } }],
    ['peer joined without user', readPeerJoined, { channelId: 9, email: 'b@x' }, null],
    ['peer joined without channel', readPeerJoined, { userId: 2 }, null],
    ['peer left', readPeerLeft, { channelId: 9, userId: '2' }, { channelId: 9, userId: 2 }],
    ['peer left without user', readPeerLeft, { channelId: 9 }, null],
    ['broadcast', readShareBroadcast, { channelId: 9, sharerUserId: 2, sharerEmail: 'b@x', sharerUsername: 'bia' }, { channelId: 9, sharer: { userId: 2, email: 'b@x', username: 'bia' } }],
    ['broadcast without names', readShareBroadcast, { channelId: 9, sharerUserId: 2, sharerEmail: '' }, { channelId: 9, sharer: { userId: 2, email: '?', username: '' } }],
    ['broadcast without sharer', readShareBroadcast, { channelId: 9, sharerEmail: 'b@x' }, null],
    ['watch start', readWatchStart, { channelId: 9 }, { channelId: 9 }],
    ['watch start with a text channel id', readWatchStart, { channelId: 'nine' }, null],
    ['share ended', readShareEnded, { channelId: 9, sharerUserId: 2 }, { channelId: 9, sharerUserId: 2 }],
    ['share ended without sharer', readShareEnded, { channelId: 9 }, null],
  ] as const)('%s', (_label, read, payload, expected) => {
    expect((read as (p: unknown) => unknown)(payload)).toEqual(expected);
  });
});

describe('signalling events', () => {
  const offer = { type: 'offer', sdp: 'v=0' };
  const answer = { type: 'answer', sdp: 'v=0' };
  it.each([
    ['offer', readWebrtcOffer, { fromUserId: 2, channelId: 9, sdp: offer }, { fromUserId: 2, channelId: 9, sdp: offer }],
    ['offer without sender', readWebrtcOffer, { channelId: 9, sdp: offer }, null],
    ['offer without channel', readWebrtcOffer, { fromUserId: 2, sdp: offer }, null],
    ['offer carrying an answer', readWebrtcOffer, { fromUserId: 2, channelId: 9, sdp: answer }, null],
    ['offer with sdp not text', readWebrtcOffer, { fromUserId: 2, channelId: 9, sdp: { type: 'offer', sdp: 1 } }, null],
    ['answer', readWebrtcAnswer, { fromUserId: 2, sdp: answer }, { fromUserId: 2, channelId: null, sdp: answer }],
    ['answer without sdp', readWebrtcAnswer, { fromUserId: 2 }, null],
    ['ice', readWebrtcIce, { fromUserId: 2, channelId: 9, candidate: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 } }, { fromUserId: 2, channelId: 9, candidate: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null } }],
    ['ice end of candidates', readWebrtcIce, { fromUserId: 2, candidate: { candidate: '', sdpMLineIndex: -1 } }, { fromUserId: 2, channelId: null, candidate: { candidate: '', sdpMid: null, sdpMLineIndex: null, usernameFragment: null } }],
    ['ice without candidate line', readWebrtcIce, { fromUserId: 2, candidate: { sdpMid: '0' } }, null],
    ['ice with candidate as text', readWebrtcIce, { fromUserId: 2, candidate: 'candidate:1' }, null],
  ] as const)('%s', (_label, read, payload, expected) => {
    expect((read as (p: unknown) => unknown)(payload)).toEqual(expected);
  });
});
