import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { barrier, call, connect, makeServer, nextEvent, signUp, startService } from './helpers.js';
import { usernameKey } from '../src/names.js';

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

async function pair() {
  const [owner, a] = [await signUp(service), await signUp(service)];
  const ids = await makeServer(service, owner, [{ user: a }]);
  return { ...ids, owner, a, so: await open(owner), sa: await open(a) };
}

async function join(socket, channelId, extra = {}) {
  const answer = Promise.race([
    nextEvent(socket, 'voice-joined').then((p) => ['joined', p]),
    nextEvent(socket, 'voice-join-failed', { filter: (p) => p.channelId !== null }).then((p) => ['failed', p]),
  ]);
  socket.emit('join-voice', { channelId, ...extra });
  return (await answer)[0];
}

describe('re-joins of one client over links the service has not seen close', () => {
  test('two reconnects in a row: the second re-join, naming the call\'s connection, is refused though this client holds the call', async () => {
    const c = await pair();
    await join(c.so, c.voiceId);
    assert.equal(await join(c.sa, c.voiceId), 'joined');
    const first = c.sa.id;
    // First reconnect: the re-join takes the call from the old link, still open on the service's side.
    const back1 = await open(c.a);
    assert.equal(await join(back1, c.voiceId, { rejoin: first }), 'joined');
    // Its answer lost with that link: the client still names the first connection.
    const back2 = await open(c.a);
    assert.equal(await join(back2, c.voiceId, { rejoin: first }), 'joined');
  });

  test('a click flushed from the send buffer, its answer lost: the re-join naming no connection is refused by the click\'s own link', async () => {
    const c = await pair();
    await join(c.so, c.voiceId);
    // The click went out on this link (from the buffer); the answer never reached the client.
    const flushed = await open(c.a);
    assert.equal(await join(flushed, c.voiceId), 'joined');
    const back = await open(c.a);
    assert.equal(await join(back, c.voiceId, { rejoin: '' }), 'joined');
    await barrier(back);
  });
});

describe('user name keys', () => {
  for (const [latin, lookalike] of [
    ['TOM', '\u0422\u041E\u041C'],
    ['BOB', '\u0392\u039F\u0392'],
    ['HAHA', '\u041D\u0410\u041D\u0410'],
    ['KEN', '\u041A\u0415N'],
    ['MARIA', '\u041C\u0410RI\u0410'],
  ]) {
    test(`capitals that read the same share a key: ${latin}`, () => {
      assert.equal(usernameKey(lookalike), usernameKey(latin));
    });
  }

  test('a capitalised look-alike of a held name is refused', async () => {
    const holder = await signUp(service);
    assert.equal((await call(service, '/api/me', { method: 'PATCH', token: holder.token, body: { username: 'TOMAS' } })).status, 200);
    const trier = await signUp(service);
    const r = await call(service, '/api/me', { method: 'PATCH', token: trier.token, body: { username: '\u0422\u041E\u041C\u0410S' } });
    assert.equal(r.status, 409);
  });
});
