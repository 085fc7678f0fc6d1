import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { barrier, call, connect, makeServer, nextEvent, receivedOf, signUp, startService } from './helpers.js';

let service;
let sockets = [];
before(async () => {
  service = await startService();
});
afterEach(() => {
  for (const s of sockets) s.close();
  sockets = [];
});
after(() => service.close());

async function open(user) {
  const s = await connect(service, user.token);
  sockets.push(s);
  return s;
}

/** Owner + two members in one server, plus an outsider; each connected. */
async function crew() {
  const [owner, a, b, outsider] = [await signUp(service), await signUp(service), await signUp(service), await signUp(service)];
  const ids = await makeServer(service, owner, [{ user: a }, { user: b }]);
  const voice2 = await call(service, `/api/servers/${ids.serverId}/channels`, { method: 'POST', token: owner.token, body: { kind: 'voice', name: 'voz 2' } });
  return { ...ids, voice2Id: voice2.body.channel.id, owner, a, b, outsider, so: await open(owner), sa: await open(a), sb: await open(b), sx: await open(outsider) };
}

describe('handshake', () => {
  test('unknown, missing and expired access tokens are refused with "Unauthorized"', async () => {
    const user = await signUp(service);
    await call(service, '/__test/expire-tokens', { method: 'POST', body: { userId: user.id } });
    for (const token of [user.token, 'made-up', undefined, 42]) {
      await assert.rejects(connect(service, token), (err) => err.message === 'Unauthorized');
    }
    const renewed = await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } });
    const s = await open({ token: renewed.body.token });
    assert.ok(s.connected);
  });
});

describe('sign-in and connection', () => {
  test('an ended sign-in disconnects its connections from the service side; an expired access token or a renewal does not', async () => {
    const owner = await signUp(service);
    const { textId } = await makeServer(service, owner);
    const second = await call(service, '/auth/login-password', { method: 'POST', body: { email: owner.email, password: owner.password } });
    const [first, other] = [await open(owner), await open({ token: second.body.token })];
    for (const s of [first, other]) s.emit('join-channel', { channelId: textId });
    await barrier(first, other);

    // Neither expiry nor rotation ends a sign-in: both connections stay and keep sending.
    await call(service, '/__test/expire-tokens', { method: 'POST', body: { userId: owner.id } });
    const renewed = await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: owner.refreshToken } });
    assert.equal(renewed.status, 200);
    const alive = nextEvent(other, 'new-message');
    first.emit('send-message', { channelId: textId, body: 'still here' });
    assert.equal((await alive).body, 'still here');

    const gone = nextEvent(first, 'disconnect');
    const out = await call(service, '/auth/logout', { method: 'POST', body: { refreshToken: renewed.body.refreshToken } });
    assert.equal(out.status, 200);
    assert.equal(await gone, 'io server disconnect');
    assert.ok(other.connected, 'the other sign-in of the same user keeps its connection');
    const afterLogout = nextEvent(other, 'new-message');
    other.emit('send-message', { channelId: textId, body: 'after logout' });
    assert.equal((await afterLogout).body, 'after logout');
    assert.deepEqual(receivedOf(first, 'new-message').map((m) => m.body), ['still here']);
    await assert.rejects(connect(service, owner.token), (err) => err.message === 'Unauthorized');
    await assert.rejects(connect(service, renewed.body.token), (err) => err.message === 'Unauthorized');
  });

  test('a call of an ended sign-in ends for the other members', async () => {
    const [owner, member] = [await signUp(service), await signUp(service)];
    const { voiceId } = await makeServer(service, owner, [{ user: member }]);
    const [so, sm] = [await open(owner), await open(member)];
    for (const s of [so, sm]) {
      const joined = nextEvent(s, 'voice-joined');
      s.emit('join-voice', { channelId: voiceId });
      await joined;
    }
    const left = nextEvent(sm, 'voice-peer-left');
    await call(service, '/auth/logout', { method: 'POST', body: { refreshToken: owner.refreshToken } });
    assert.deepEqual(await left, { channelId: voiceId, userId: owner.id });
    assert.equal(so.connected, false);
  });
});

describe('text channels', () => {
  test('new-message reaches the sockets that joined the channel, the sender included', async () => {
    const c = await crew();
    for (const s of [c.so, c.sa, c.sx]) s.emit('join-channel', { channelId: c.textId });
    await barrier(c.so, c.sa, c.sx);
    const got = nextEvent(c.sa, 'new-message');
    c.so.emit('send-message', { channelId: c.textId, body: '  olá  ' });
    const message = await got;
    assert.deepEqual(Object.keys(message).sort(), ['author_avatar_url', 'author_email', 'author_user_id', 'author_username', 'body', 'channel_id', 'created_at', 'id']);
    assert.deepEqual([message.channel_id, message.body, message.author_user_id, message.author_email], [c.textId, 'olá', c.owner.id, c.owner.email]);
    await barrier(c.so, c.sb, c.sx);
    assert.equal(receivedOf(c.so, 'new-message').length, 1, 'sender gets it back');
    assert.equal(receivedOf(c.sb, 'new-message').length, 0, 'member who did not join');
    assert.equal(receivedOf(c.sx, 'new-message').length, 0, 'outsider cannot join');
    const history = await call(service, `/api/channels/${c.textId}/messages?limit=100`, { token: c.a.token });
    assert.deepEqual(history.body.messages, [message]);
  });

  test('bodies outside 1 to 2000 characters, non-members and left channels store nothing', async () => {
    const c = await crew();
    c.sa.emit('join-channel', { channelId: c.textId });
    const sends = [
      [c.sa, { channelId: c.textId, body: '' }],
      [c.sa, { channelId: c.textId, body: '   ' }],
      [c.sa, { channelId: c.textId, body: 'x'.repeat(2001) }],
      [c.sa, { channelId: c.textId, body: 42 }],
      [c.sa, { channelId: String(c.voiceId), body: 'to a voice channel' }],
      [c.sa, { channelId: 0, body: 'bad id' }],
      [c.sa, 'not an object'],
      [c.sx, { channelId: c.textId, body: 'outsider' }],
      [c.sa, { channelId: c.textId, body: 'x'.repeat(2000) }],
    ];
    for (const [s, payload] of sends) s.emit('send-message', payload);
    await barrier(c.sa, c.sx);
    assert.deepEqual(receivedOf(c.sa, 'new-message').map((m) => m.body.length), [2000]);
    c.sa.emit('leave-channel', { channelId: c.textId });
    c.so.emit('send-message', { channelId: c.textId, body: 'after leaving' });
    await barrier(c.so, c.sa);
    assert.equal(receivedOf(c.sa, 'new-message').length, 1);
    const history = await call(service, `/api/channels/${c.textId}/messages?limit=1`, { token: c.a.token });
    assert.deepEqual(history.body.messages.map((m) => m.body), ['after leaving']);
  });

  test('a removed member leaves the rooms of the server', async () => {
    const c = await crew();
    c.sa.emit('join-channel', { channelId: c.textId });
    await barrier(c.sa);
    await call(service, `/api/servers/${c.serverId}/members/${c.a.id}`, { method: 'DELETE', token: c.owner.token });
    c.so.emit('send-message', { channelId: c.textId, body: 'secret' });
    c.sa.emit('send-message', { channelId: c.textId, body: 'still here?' });
    await barrier(c.so, c.sa);
    assert.equal(receivedOf(c.sa, 'new-message').length, 0);
    const history = await call(service, `/api/channels/${c.textId}/messages`, { token: c.owner.token });
    assert.deepEqual(history.body.messages.map((m) => m.body), ['secret']);
  });
});

describe('voice calls', () => {
  async function join(socket, channelId, extra = {}) {
    const joined = nextEvent(socket, 'voice-joined');
    socket.emit('join-voice', { channelId, ...extra });
    return joined;
  }

  test('join answers the members already there; they hear of the newcomer; occupancy follows', async () => {
    const c = await crew();
    const first = await join(c.sa, c.voiceId);
    assert.deepEqual(first, { channelId: c.voiceId, peers: [], activeScreenSharers: [] });
    const announced = nextEvent(c.sa, 'voice-peer-joined');
    const occupancy = nextEvent(c.so, 'voice-channel-occupancy', { filter: (p) => p.count === 2 });
    const second = await join(c.sb, c.voiceId);
    assert.deepEqual(second.peers, [{ userId: c.a.id, email: c.a.email, username: c.a.username, avatar_url: null }]);
    assert.deepEqual(await announced, { channelId: c.voiceId, userId: c.b.id, email: c.b.email, username: c.b.username, avatar_url: null });
    assert.deepEqual(await occupancy, { channelId: c.voiceId, count: 2 });

    const snapshot = nextEvent(c.so, 'voice-occupancy-snapshot');
    c.so.emit('voice-occupancy-request', { serverId: c.serverId });
    assert.deepEqual(await snapshot, { serverId: c.serverId, counts: { [c.voiceId]: 2, [c.voice2Id]: 0 } });
    c.sx.emit('voice-occupancy-request', { serverId: c.serverId });
    await barrier(c.sx);
    assert.equal(receivedOf(c.sx, 'voice-occupancy-snapshot').length, 0, 'outsiders get no snapshot');
    assert.equal(receivedOf(c.sx, 'voice-channel-occupancy').length, 0, 'nor updates');
  });

  test('joins that are refused answer voice-join-failed', async () => {
    const c = await crew();
    const cases = [
      [c.sx, { channelId: c.voiceId }, 'outsider'],
      [c.sa, { channelId: c.textId }, 'text channel'],
      [c.sa, { channelId: 99999 }, 'unknown channel'],
      [c.sa, { channelId: 'abc' }, 'bad id'],
      [c.sa, null, 'no payload'],
    ];
    for (const [socket, payload, name] of cases) {
      const failed = nextEvent(socket, 'voice-join-failed');
      socket.emit('join-voice', payload);
      assert.ok(await failed, name);
    }
    assert.equal(receivedOf(c.sx, 'voice-joined').length + receivedOf(c.sa, 'voice-joined').length, 0);
  });

  test('signalling is relayed only between members of the same call, with the sender id set by the service', async () => {
    const c = await crew();
    await join(c.sa, c.voiceId);
    await join(c.sb, c.voiceId);
    await join(c.so, c.voice2Id); // same server, another call

    const offer = { type: 'offer', sdp: 'v=0 offer' };
    const got = nextEvent(c.sa, 'voice-webrtc-offer');
    c.sb.emit('voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: offer, fromUserId: c.owner.id });
    assert.deepEqual(await got, { fromUserId: c.b.id, channelId: c.voiceId, sdp: offer });

    const answer = nextEvent(c.sb, 'voice-webrtc-answer');
    c.sa.emit('voice-webrtc-answer', { targetUserId: c.b.id, channelId: c.voiceId, sdp: { type: 'answer', sdp: 'v=0 answer', extra: 1 } });
    assert.deepEqual(await answer, { fromUserId: c.a.id, channelId: c.voiceId, sdp: { type: 'answer', sdp: 'v=0 answer' } });

    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'ab' };
    const ice = nextEvent(c.sb, 'voice-webrtc-ice');
    c.sa.emit('voice-webrtc-ice', { targetUserId: c.b.id, channelId: c.voiceId, candidate });
    assert.deepEqual(await ice, { fromUserId: c.a.id, channelId: c.voiceId, candidate });

    // None of these may arrive anywhere.
    const refused = [
      [c.so, 'voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voice2Id, sdp: offer }, 'caller in another call'],
      [c.so, 'voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: offer }, 'claims a call it is not in'],
      [c.sx, 'voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: offer }, 'outsider'],
      [c.sb, 'voice-webrtc-offer', { targetUserId: c.owner.id, channelId: c.voiceId, sdp: offer }, 'target in another call'],
      [c.sb, 'voice-webrtc-offer', { targetUserId: c.b.id, channelId: c.voiceId, sdp: offer }, 'to oneself'],
      [c.sb, 'voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: { type: 'answer', sdp: 'x' } }, 'answer sent as offer'],
      [c.sb, 'voice-webrtc-answer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: { type: 'offer', sdp: 'x' } }, 'offer sent as answer'],
      [c.sb, 'voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: 'v=0' }, 'sdp not an object'],
      [c.sb, 'voice-webrtc-ice', { targetUserId: c.a.id, channelId: c.voiceId, candidate: { candidate: 5 } }, 'bad candidate'],
      [c.sb, 'voice-webrtc-ice', { targetUserId: 'x', channelId: c.voiceId, candidate }, 'bad target'],
      [c.sb, 'voice-webrtc-ice', [c.a.id, c.voiceId, candidate], 'array payload'],
    ];
    const before = { a: c.sa.received.length, o: c.so.received.length, b: c.sb.received.length };
    for (const [socket, event, payload] of refused) socket.emit(event, payload);
    await barrier(c.so, c.sx, c.sb, c.sa);
    const relayed = (s, from) => s.received.slice(from).filter((e) => e.event.startsWith('voice-webrtc-'));
    assert.deepEqual(relayed(c.sa, before.a), []);
    assert.deepEqual(relayed(c.so, before.o), []);
    assert.deepEqual(relayed(c.sb, before.b), []);
  });

  test('a new join leaves the previous call, also from another connection', async () => {
    const c = await crew();
    await join(c.sa, c.voiceId);
    await join(c.sb, c.voiceId);
    const left = nextEvent(c.sa, 'voice-peer-left');
    const moved = await join(c.sb, c.voice2Id);
    assert.deepEqual(await left, { channelId: c.voiceId, userId: c.b.id });
    assert.deepEqual(moved.peers, []);

    // b comes back on a second connection while the first is still open: the first is told its
    // call is over, and the others that b left it.
    const sb2 = await open(c.b);
    const leftAgain = nextEvent(c.sa, 'voice-peer-joined');
    const replaced = nextEvent(c.sb, 'voice-join-failed');
    const back = await join(sb2, c.voiceId);
    assert.deepEqual(back.peers.map((p) => p.userId), [c.a.id]);
    assert.equal((await leftAgain).userId, c.b.id);
    assert.deepEqual(await replaced, { channelId: c.voice2Id });
    assert.equal(receivedOf(sb2, 'voice-join-failed').length, 0);
    // The old connection is out of the call: it cannot signal, and closing it announces nothing.
    c.sb.emit('voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: { type: 'offer', sdp: 'old' } });
    const leftCount = receivedOf(c.sa, 'voice-peer-left').length;
    c.sb.close();
    await barrier(sb2, c.sa);
    assert.equal(receivedOf(c.sa, 'voice-peer-left').length, leftCount);
    assert.equal(receivedOf(c.sa, 'voice-webrtc-offer').length, 0);
  });

  test('disconnect and leave-voice end the membership; only the call connection may leave it', async () => {
    const c = await crew();
    await join(c.sa, c.voiceId);
    await join(c.sb, c.voiceId);
    const sa2 = await open(c.a);
    sa2.emit('leave-voice', { channelId: c.voiceId }); // not the call's connection
    c.sa.emit('leave-voice', { channelId: c.voice2Id }); // not the call's channel
    await barrier(sa2, c.sa, c.sb);
    assert.equal(receivedOf(c.sb, 'voice-peer-left').length, 0);

    const left = nextEvent(c.sb, 'voice-peer-left');
    c.sa.emit('leave-voice', { channelId: c.voiceId });
    assert.deepEqual(await left, { channelId: c.voiceId, userId: c.a.id });

    await join(c.so, c.voiceId);
    const dropped = nextEvent(c.sb, 'voice-peer-left');
    const count = nextEvent(c.sa, 'voice-channel-occupancy', { filter: (p) => p.count === 1 });
    c.so.close();
    assert.deepEqual(await dropped, { channelId: c.voiceId, userId: c.owner.id });
    assert.deepEqual(await count, { channelId: c.voiceId, count: 1 });
  });

  test('screen share: announcement, sharer list for newcomers, watch notice, end on stop and on leave', async () => {
    const c = await crew();
    await join(c.sa, c.voiceId);
    await join(c.sb, c.voiceId);
    const broadcast = nextEvent(c.sb, 'voice-screenshare-broadcast');
    c.sa.emit('voice-screenshare-start', { channelId: c.voiceId });
    assert.deepEqual(await broadcast, { channelId: c.voiceId, sharerUserId: c.a.id, sharerEmail: c.a.email, sharerUsername: c.a.username });

    const late = await join(c.so, c.voiceId);
    assert.deepEqual(late.activeScreenSharers, [{ userId: c.a.id, email: c.a.email, username: c.a.username }]);

    const watched = nextEvent(c.sa, 'voice-screenshare-watch-start');
    c.sb.emit('voice-screenshare-watch-start', { channelId: c.voiceId, sharerUserId: c.a.id });
    assert.deepEqual(await watched, { channelId: c.voiceId });
    c.sx.emit('voice-screenshare-watch-start', { channelId: c.voiceId, sharerUserId: c.a.id }); // outsider
    c.sa.emit('voice-screenshare-watch-start', { channelId: c.voiceId, sharerUserId: c.b.id }); // b is not sharing
    c.sx.emit('voice-screenshare-start', { channelId: c.voiceId }); // outsider cannot announce
    await barrier(c.sa, c.sb);
    assert.equal(receivedOf(c.sa, 'voice-screenshare-watch-start').length, 1);
    assert.equal(receivedOf(c.sb, 'voice-screenshare-watch-start').length, 0);
    assert.equal(receivedOf(c.sb, 'voice-screenshare-broadcast').length, 1);

    const ended = nextEvent(c.sb, 'voice-screenshare-ended');
    c.sa.emit('voice-screenshare-stop', { channelId: c.voiceId });
    assert.deepEqual(await ended, { channelId: c.voiceId, sharerUserId: c.a.id });

    c.sa.emit('voice-screenshare-start', { channelId: c.voiceId });
    const endedByLeave = nextEvent(c.so, 'voice-screenshare-ended');
    c.sa.close();
    assert.deepEqual(await endedByLeave, { channelId: c.voiceId, sharerUserId: c.a.id });
    const newcomer = await join(await open(c.a), c.voiceId);
    assert.deepEqual(newcomer.activeScreenSharers, []);
  });

  /** The voice-peer-left and voice-join-failed events of the channel that the socket received after `from`. */
  const callEnd = (socket, channelId, from) =>
    socket.received
      .slice(from)
      .filter((e) => ['voice-peer-left', 'voice-join-failed'].includes(e.event) && e.payload?.channelId === channelId)
      .map((e) => (e.event === 'voice-join-failed' ? 'ended' : e.payload.userId));

  test('a call that the service ends: every member hears each other member leave, then that the call is over', async () => {
    const cases = [
      ['channel deleted', (c) => call(service, `/api/servers/${c.serverId}/channels/${c.voiceId}`, { method: 'DELETE', token: c.owner.token })],
      ['server deleted', (c) => call(service, `/api/servers/${c.serverId}`, { method: 'DELETE', token: c.owner.token })],
    ];
    for (const [name, end] of cases) {
      const c = await crew();
      for (const s of [c.so, c.sa, c.sb]) await join(s, c.voiceId);
      c.sa.emit('voice-screenshare-start', { channelId: c.voiceId });
      await barrier(c.sa);
      const from = [c.so, c.sa, c.sb].map((s) => s.received.length);
      const over = [c.so, c.sa, c.sb].map((s) => nextEvent(s, 'voice-join-failed', { filter: (p) => p.channelId === c.voiceId }));
      assert.equal((await end(c)).status, 200, name);
      await Promise.all(over);
      assert.deepEqual(callEnd(c.so, c.voiceId, from[0]), [c.a.id, c.b.id, 'ended'], `${name}: owner`);
      assert.deepEqual(callEnd(c.sa, c.voiceId, from[1]), [c.owner.id, c.b.id, 'ended'], `${name}: a`);
      assert.deepEqual(callEnd(c.sb, c.voiceId, from[2]), [c.owner.id, c.a.id, 'ended'], `${name}: b`);
      // Nobody is left in a call: a signal finds no target and a fresh join on another channel starts alone.
      c.sb.emit('voice-webrtc-offer', { targetUserId: c.a.id, channelId: c.voiceId, sdp: { type: 'offer', sdp: 'x' } });
      await barrier(c.sb, c.sa);
      assert.equal(receivedOf(c.sa, 'voice-webrtc-offer').length, 0, name);
      assert.deepEqual(service.realtime().connections().filter((x) => x.voiceChannelId !== null), [], name);
    }
  });

  test('a second instance taking the call: the first hears the others leave and that its call is over; the others keep one member', async () => {
    const c = await crew();
    for (const s of [c.so, c.sa, c.sb]) await join(s, c.voiceId);
    const sb2 = await open(c.b);
    const from = c.sb.received.length;
    const over = nextEvent(c.sb, 'voice-join-failed');
    const back = nextEvent(c.sa, 'voice-peer-joined');
    const joined = await join(sb2, c.voiceId);
    await over;
    assert.deepEqual(callEnd(c.sb, c.voiceId, from), [c.owner.id, c.a.id, 'ended']);
    assert.deepEqual(joined.peers.map((p) => p.userId), [c.owner.id, c.a.id]);
    assert.equal((await back).userId, c.b.id);
    const calls = service.realtime().connections().filter((x) => x.userId === c.b.id);
    assert.deepEqual(calls.map((x) => x.voiceChannelId).sort(), [c.voiceId, null].sort());
  });

  /** The voice events about a channel (no barrier answers) that the socket received after `from`. */
  const voiceNews = (socket, from) => socket.received.slice(from).filter((e) => e.event.startsWith('voice-') && e.payload?.channelId != null);

  test('a re-join by a connection that came back is refused once another instance of the user joined, whether it still holds the call or not', async () => {
    // [instance the second join named, instance the re-join names, channel re-joined, what the second
    // instance does after its join]; none named counts as another.
    for (const [held, named, target, then] of [
      ['two', 'one', 'voiceId', 'stays'],
      ['two', 'one', 'voice2Id', 'stays'],
      [undefined, 'one', 'voiceId', 'stays'],
      ['two', undefined, 'voiceId', 'stays'],
      [undefined, undefined, 'voiceId', 'stays'],
      ['two', 'one', 'voiceId', 'leaves'],
      ['two', 'one', 'voice2Id', 'leaves'],
      ['two', undefined, 'voiceId', 'leaves'],
      ['two', 'one', 'voiceId', 'closes'],
    ]) {
      const name = `${held} joined and ${then}, ${named} re-joins ${target}`;
      const c = await crew();
      await join(c.sa, c.voiceId, { instance: named });
      await join(c.sb, c.voiceId);
      // The first instance's link goes down; the service drops it from the call.
      const dropped = nextEvent(c.sb, 'voice-peer-left');
      c.sa.close();
      await dropped;
      // The user joins from a second instance, may leave there or close it, then the first one's link comes back.
      const second = await open(c.a);
      await join(second, c.voiceId, { instance: held });
      if (then !== 'stays') {
        const left = nextEvent(c.sb, 'voice-peer-left');
        if (then === 'leaves') second.emit('leave-voice', { channelId: c.voiceId });
        else second.close();
        await left;
      }
      const holds = then === 'stays';
      const back = await open(c.a);
      const from = { second: second.received.length, b: c.sb.received.length };
      back.emit('join-voice', { channelId: c[target], instance: named, rejoin: true });
      await barrier(back, c.sb, ...(then === 'closes' ? [] : [second]));
      const answers = back.received.filter((e) => ['voice-joined', 'voice-join-failed'].includes(e.event) && e.payload?.channelId != null);
      assert.deepEqual(answers, [{ event: 'voice-join-failed', payload: { channelId: c[target], rejoin: true } }], name);
      assert.deepEqual(voiceNews(second, from.second), [], `${name}: the second instance is told nothing`);
      assert.deepEqual(voiceNews(c.sb, from.b), [], `${name}: the other member sees no change`);
      const ofA = service.realtime().connections().filter((x) => x.userId === c.a.id);
      const inCall = ofA.filter((x) => x.voiceChannelId !== null).map((x) => [x.socketId, x.voiceChannelId]);
      assert.deepEqual(inCall, holds ? [[second.id, c.voiceId]] : [], name);

      // A click on the instance that came back still takes the call, from the second instance when it holds it.
      const ended = holds ? nextEvent(second, 'voice-join-failed', { filter: (p) => p.channelId !== null }) : null;
      const joined = await join(back, c.voiceId, { instance: named });
      assert.deepEqual(joined.peers.map((p) => p.userId), [c.b.id], name);
      if (ended) assert.deepEqual(await ended, { channelId: c.voiceId }, name);
    }
  });

  test('a re-join takes the call as a join does after the same instance\'s own join, or with no join on record', async () => {
    // What came before: the instance's join, its link since seen closed by the service or still
    // open there (the service has not noticed it die); or no join of the user at all (the service
    // restarted since), so nothing is on record.
    for (const before of ['seen closed', 'not seen closed', 'no join on record']) {
      const c = await crew();
      if (before !== 'no join on record') await join(c.sa, c.voiceId, { instance: 'one' });
      await join(c.sb, c.voiceId);
      if (before === 'seen closed') {
        const dropped = nextEvent(c.sb, 'voice-peer-left');
        c.sa.close();
        await dropped;
      }
      const oldEnded = before === 'not seen closed' ? nextEvent(c.sa, 'voice-join-failed') : null;
      const back = await open(c.a);
      const announced = nextEvent(c.sb, 'voice-peer-joined');
      const joined = join(back, c.voiceId, { instance: 'one', rejoin: true });
      assert.deepEqual((await joined).peers.map((p) => p.userId), [c.b.id], before);
      assert.equal((await announced).userId, c.a.id);
      if (oldEnded) assert.deepEqual(await oldEnded, { channelId: c.voiceId });
      const inCall = service.realtime().connections().filter((x) => x.userId === c.a.id && x.voiceChannelId !== null);
      assert.deepEqual(inCall.map((x) => [x.socketId, x.voiceChannelId]), [[back.id, c.voiceId]], before);
    }
  });

  test('links of one instance none of which the service has seen close: a re-join on the third takes the call the second took', async () => {
    // The second link took the call by a re-join, or by a click flushed from the send buffer; its answer was lost.
    for (const taken of [{ rejoin: true }, {}]) {
      const c = await crew();
      await join(c.sa, c.voiceId, { instance: 'one' });
      const middle = await open(c.a);
      await join(middle, c.voiceId, { instance: 'one', ...taken });
      const last = await open(c.a);
      const middleEnded = nextEvent(middle, 'voice-join-failed');
      await join(last, c.voiceId, { instance: 'one', rejoin: true });
      assert.deepEqual(await middleEnded, { channelId: c.voiceId }, JSON.stringify(taken));
      const inCall = service.realtime().connections().filter((x) => x.userId === c.a.id && x.voiceChannelId !== null);
      assert.deepEqual(inCall.map((x) => x.socketId), [last.id], JSON.stringify(taken));
    }
  });

  test('a removed member hears the others leave and that its call is over; the call goes on for the rest', async () => {
    const c = await crew();
    for (const s of [c.so, c.sa, c.sb]) await join(s, c.voiceId);
    c.sa.emit('voice-screenshare-start', { channelId: c.voiceId });
    await barrier(c.sa);
    const from = [c.so, c.sa, c.sb].map((s) => s.received.length);
    const over = nextEvent(c.sa, 'voice-join-failed', { filter: (p) => p.channelId === c.voiceId });
    const shareEnded = nextEvent(c.sb, 'voice-screenshare-ended');
    const kicked = [c.so, c.sb].map((s) => nextEvent(s, 'voice-peer-left'));
    const occupancy = nextEvent(c.so, 'voice-channel-occupancy', { filter: (p) => p.count === 2 });
    await call(service, `/api/servers/${c.serverId}/members/${c.a.id}`, { method: 'DELETE', token: c.owner.token });
    await over;
    assert.deepEqual(await Promise.all(kicked), [{ channelId: c.voiceId, userId: c.a.id }, { channelId: c.voiceId, userId: c.a.id }]);
    assert.deepEqual(await shareEnded, { channelId: c.voiceId, sharerUserId: c.a.id });
    assert.deepEqual(await occupancy, { channelId: c.voiceId, count: 2 });
    assert.deepEqual(callEnd(c.sa, c.voiceId, from[1]), [c.owner.id, c.b.id, 'ended']);

    c.sa.emit('voice-webrtc-offer', { targetUserId: c.b.id, channelId: c.voiceId, sdp: { type: 'offer', sdp: 'x' } });
    const relayed = nextEvent(c.so, 'voice-webrtc-offer');
    c.sb.emit('voice-webrtc-offer', { targetUserId: c.owner.id, channelId: c.voiceId, sdp: { type: 'offer', sdp: 'y' } });
    assert.equal((await relayed).fromUserId, c.b.id);
    await barrier(c.sa, c.sb, c.so);
    assert.equal(receivedOf(c.sb, 'voice-webrtc-offer').length, 0, 'the removed member can no longer signal');
    assert.deepEqual(callEnd(c.so, c.voiceId, from[0]), [c.a.id]);
    assert.deepEqual(callEnd(c.sb, c.voiceId, from[2]), [c.a.id]);
  });
});
