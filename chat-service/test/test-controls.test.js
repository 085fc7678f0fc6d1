import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { barrier, call, connect, makeServer, nextEvent, receivedOf, signUp, startService, until } from './helpers.js';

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

async function open(user, options) {
  const s = await connect(service, user.token, options);
  sockets.push(s);
  return s;
}

const control = (path, body) => call(service, `/__test/${path}`, { method: 'POST', body });

describe('test controls', () => {
  test('restart closes every connection, reopens the same port and keeps the data', async () => {
    const user = await signUp(service);
    const { serverId } = await makeServer(service, user);
    const socket = await open(user, { reconnection: true, reconnectionDelay: 50, reconnectionDelayMax: 100 });
    const port = service.port;
    const dropped = new Promise((resolve) => socket.once('disconnect', resolve));
    const reconnected = new Promise((resolve) => socket.io.once('reconnect', resolve));
    const r = await control('restart', { downMs: 300 });
    assert.deepEqual(r.body, { ok: true, downMs: 300 });
    assert.equal(await dropped, 'transport close', 'a restart looks like a lost connection, not a server disconnect');
    const down = await fetch(`${service.url}/health`).then(() => 'up', () => 'down');
    assert.equal(down, 'down');
    await reconnected;
    assert.equal(service.port, port);
    assert.equal((await call(service, '/api/servers', { token: user.token })).body.servers[0].id, serverId);
  });

  test('drop-transports: transport mode lets the client reconnect, server mode does not', async () => {
    const user = await signUp(service);
    const socket = await open(user, { reconnection: true, reconnectionDelay: 50, reconnectionDelayMax: 100 });
    const reasons = [];
    socket.on('disconnect', (reason) => reasons.push(reason));
    const reconnected = new Promise((resolve) => socket.io.once('reconnect', resolve));
    assert.deepEqual((await control('drop-transports', { email: user.email })).body, { dropped: 1, mode: 'transport' });
    await reconnected;
    const gone = new Promise((resolve) => socket.once('disconnect', resolve));
    assert.equal((await control('drop-transports', { userId: user.id, mode: 'server' })).body.dropped, 1);
    assert.equal(await gone, 'io server disconnect');
    assert.deepEqual(reasons, ['transport close', 'io server disconnect']);
    assert.equal((await control('drop-transports', { userId: 999999 })).status, 404);
  });

  test('inject delivers raw payloads, malformed ones included', async () => {
    const user = await signUp(service);
    const socket = await open(user);
    for (const payload of [{ channelId: 'x' }, null, 'text', [1, 2], 7]) {
      const got = nextEvent(socket, 'voice-peer-joined');
      assert.equal((await control('inject', { userId: user.id, event: 'voice-peer-joined', payload })).body.delivered, 1);
      assert.deepEqual(await got, payload);
    }
  });

  test('the record holds connections and received events in order, and can be cleared', async () => {
    const user = await signUp(service);
    await call(service, '/__test/events', { method: 'DELETE' });
    const socket = await open(user);
    socket.emit('join-channel', { channelId: 5 });
    socket.emit('send-message', { channelId: 5, body: 'hi' });
    await barrier(socket);
    socket.close();
    const { body } = await until('the disconnect recorded', async () => {
      const answer = await call(service, `/__test/events?userId=${user.id}`);
      return answer.body.events.some((e) => e.kind === 'disconnect') && answer;
    });
    assert.deepEqual(
      body.events.map((e) => [e.kind, e.event ?? null, e.payload ?? null]),
      [
        ['connect', null, null],
        ['event', 'join-channel', { channelId: 5 }],
        ['event', 'send-message', { channelId: 5, body: 'hi' }],
        ['event', 'join-voice', { channelId: null }],
        ['disconnect', null, null],
      ],
    );
    assert.ok(body.events.every((e, i, all) => i === 0 || e.seq > all[i - 1].seq));
    const only = await call(service, `/__test/events?userId=${user.id}&event=send-message`);
    assert.equal(only.body.events.length, 1);
    await call(service, '/__test/events', { method: 'DELETE' });
    assert.deepEqual((await call(service, '/__test/events')).body.events, []);
  });

  test('delays hold back matching answers and events; times limits them', async () => {
    const user = await signUp(service);
    const rule = await control('delays', { kind: 'rest', method: 'GET', path: '^/api/servers$', ms: 300, times: 1 });
    assert.equal(rule.body.rule.ms, 300);
    const timed = async () => {
      const t = Date.now();
      await call(service, '/api/servers', { token: user.token });
      return Date.now() - t;
    };
    assert.ok((await timed()) >= 280, 'first answer delayed');
    assert.deepEqual((await call(service, '/__test/delays')).body.rules, [], 'rule used up');

    const { serverId, voiceId } = await makeServer(service, user);
    await control('delays', { kind: 'event', event: 'voice-joined', ms: 300 });
    const socket = await open(user);
    const t = Date.now();
    const joined = nextEvent(socket, 'voice-joined');
    socket.emit('join-voice', { channelId: voiceId });
    await joined;
    assert.ok(Date.now() - t >= 280);
    assert.equal((await call(service, '/__test/delays')).body.rules.length, 1);
    await call(service, '/__test/delays', { method: 'DELETE' });
    assert.deepEqual((await call(service, '/__test/delays')).body.rules, []);
    assert.equal((await control('delays', { kind: 'rest', path: '(', ms: 1 })).status, 400);
    assert.ok(serverId);
  });

  test('faults: a given answer instead of the service, a hang, an answer cut short; each used once', async () => {
    const user = await signUp(service);
    const refresh = () => fetch(`${service.url}/auth/refresh`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ refreshToken: user.refreshToken }) });

    const page = '<!DOCTYPE html><h1>Service Unavailable</h1>';
    assert.equal((await control('faults', { mode: 'answer', method: 'post', path: '^/auth/refresh$', status: 503, body: page })).status, 200);
    const faulted = await refresh();
    assert.deepEqual([faulted.status, faulted.headers.get('content-type'), await faulted.text()], [503, 'text/html', page]);
    // The service never saw it: the same token still renews.
    const renewed = await refresh();
    assert.equal(renewed.status, 200);
    const { refreshToken } = await renewed.json();

    await control('faults', { mode: 'hang', path: '^/api/me$' });
    const hung = await fetch(`${service.url}/api/me`, { headers: { Authorization: `Bearer ${user.token}` }, signal: AbortSignal.timeout(300) }).then(
      () => 'answered',
      (err) => err.name,
    );
    assert.equal(hung, 'TimeoutError');
    assert.equal((await call(service, '/api/me', { token: user.token })).status, 200);

    await control('faults', { mode: 'cut', method: 'POST', path: '^/api/servers$' });
    const cut = await fetch(`${service.url}/api/servers`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Cortado' }) });
    assert.equal(cut.status, 201);
    await assert.rejects(cut.text());
    // The call was handled before its answer was broken off.
    const { body } = await call(service, '/api/servers', { token: user.token });
    assert.ok(body.servers.some((s) => s.name === 'Cortado'));

    await control('faults', { mode: 'answer', path: '^/api/friends$', status: 500, body: '{"message":"x"}', contentType: 'application/json', times: 2 });
    assert.equal((await call(service, '/__test/faults')).body.faults.length, 1);
    await call(service, '/__test/faults', { method: 'DELETE' });
    assert.equal((await call(service, '/api/friends', { token: user.token })).status, 200);
    assert.ok(refreshToken);
    for (const bad of [{ mode: 'later', path: 'x' }, { mode: 'answer', path: 'x', status: 99 }, { mode: 'hang', path: '(' }, { mode: 'hang', path: 'x', times: 0 }]) {
      assert.equal((await control('faults', bad)).status, 400, JSON.stringify(bad));
    }
  });

  test('held answers and events wait for a release, in order; removing the rules releases them too', async () => {
    const user = await signUp(service);
    const { voiceId } = await makeServer(service, user);
    const socket = await open(user);
    const held = async () => (await call(service, '/__test/delays')).body.held;

    // A held answer: the request is handled at once, its answer waits for the release.
    await control('delays', { kind: 'rest', method: 'PATCH', path: '^/api/me$', hold: true, times: 1 });
    let answered = null;
    const renamed = call(service, '/api/me', { method: 'PATCH', token: user.token, body: { username: 'held_name' } }).then((r) => (answered = r));
    await until('the answer held', async () => (await held()) === 1);
    assert.equal((await call(service, '/api/me', { token: user.token })).body.username, 'held_name');
    assert.equal(answered, null);
    assert.deepEqual((await control('release', {})).body, { released: 1 });
    assert.equal((await renamed).status, 200);
    assert.equal(await held(), 0);

    await control('delays', { kind: 'event', event: 'voice-channel-occupancy', hold: true });
    const counts = () => receivedOf(socket, 'voice-channel-occupancy').map((p) => p.count);
    socket.emit('join-voice', { channelId: voiceId });
    socket.emit('leave-voice', { channelId: voiceId });
    await barrier(socket);
    assert.deepEqual(counts(), []);
    assert.deepEqual((await control('release', {})).body, { released: 2 });
    await barrier(socket);
    assert.deepEqual(counts(), [1, 0]);

    socket.emit('join-voice', { channelId: voiceId });
    await barrier(socket);
    assert.deepEqual(counts(), [1, 0]);
    assert.equal((await call(service, '/__test/delays', { method: 'DELETE' })).body.released, 1);
    await barrier(socket);
    assert.deepEqual(counts(), [1, 0, 1]);
  });

  test('requests, connections, codes, token lifetime', async () => {
    const user = await signUp(service);
    await call(service, '/__test/requests', { method: 'DELETE' });
    await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: 'stale' } });
    await call(service, '/api/me', { token: user.token });
    const { body } = await call(service, '/__test/requests');
    assert.deepEqual(body.requests.map((r) => [r.method, r.path, r.status]), [['POST', '/auth/refresh', 401], ['GET', '/api/me', 200]]);
    assert.equal((await call(service, '/__test/requests?path=/api/me')).body.requests.length, 1);

    const socket = await open(user);
    const { body: conns } = await call(service, '/__test/connections');
    assert.ok(conns.connections.some((c) => c.socketId === socket.id && c.userId === user.id && c.email === user.email));

    assert.equal((await call(service, '/__test/last-code?email=never@example.test')).status, 404);
    assert.equal((await control('token-lifetime', { seconds: -1 })).status, 400);
  });
});
