// A service that falters: a renewal answered by a failing proxy, or whose answer is cut off, keeps
// the user signed in, and a realtime connection that drops while another member writes loses no
// message of the open channel.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { io } from 'socket.io-client';
import { startStack } from '../lib/stack.js';
import { routeLink } from '../lib/link.js';
import { accessTokenOf, createAccount, signInWithPassword, storedRefreshToken } from '../lib/accounts.js';
import { shownTexts, until as untilWithin } from '../lib/wait.js';

let stack;
let service;
let ana;
let bruno;
let anaPage;
// Ana's realtime link, which a test can hold down.
let anaLink;
let textChannelId;

const until = (what, check) => untilWithin(what, check, 30_000);

const fault = (rule) => service.call('POST', '/__test/faults', rule);
const bodies = () => shownTexts(anaPage.locator('.chat-row__body'));
const inTextRoom = async (user) => {
  const { body } = await service.call('GET', '/__test/connections');
  return body.connections.filter((c) => c.userId === user.userId && c.rooms.includes(`text:${textChannelId}`)).length;
};

async function stillSignedIn(page) {
  assert.equal(await page.locator('nav[aria-label="Navigation"]').isVisible(), true);
  assert.equal(await page.getByRole('heading', { name: 'Vokara Login' }).count(), 0);
}

before(async () => {
  stack = await startStack();
  service = stack.service;
  ana = await createAccount(service, { email: 'ana-faults@e2e.test', username: 'ana' });
  bruno = await createAccount(service, { email: 'bruno-faults@e2e.test', username: 'bruno' });
  const token = await accessTokenOf(service, ana);
  const { body: created } = await service.call('POST', '/api/servers', { name: 'Faults hub' }, token);
  const serverId = created.server.id;
  await service.call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name: 'geral' }, token);
  await service.call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name: 'outro' }, token);
  assert.ok((await service.call('POST', `/api/servers/${serverId}/members`, { email: bruno.email }, token)).status < 300);
  const { body } = await service.call('GET', `/api/servers/${serverId}/channels`, undefined, token);
  textChannelId = body.channels.find((c) => c.name === 'geral').id;

  anaPage = await stack.newPage();
  anaLink = await routeLink(anaPage);
  await signInWithPassword(anaPage, stack.webUrl, ana);
  await anaPage.getByRole('button', { name: 'Faults hub' }).click();
  await anaPage.getByPlaceholder('Message this channel').waitFor();
  await until('ana in the channel room', async () => (await inTextRoom(ana)) === 1);
});

after(async () => {
  await stack?.close();
});

describe('a faltering service', { concurrency: false }, () => {
  test('an expired access token and a 503 page on /auth/refresh keep the sign-in; the next call renews', { timeout: 120_000 }, async () => {
    const stored = await storedRefreshToken(anaPage);
    assert.ok(stored);
    await service.clearRequests();
    // The silent server-list refresh must not be the call that meets the fault: it waits meanwhile.
    await fault({ mode: 'hang', method: 'GET', path: '^/api/servers$', times: 1000 });
    await fault({ mode: 'answer', method: 'POST', path: '^/auth/refresh$', status: 503, body: '<!DOCTYPE html><title>503</title><h1>Service Unavailable</h1>' });
    await service.expireTokens({ email: ana.email });

    await anaPage.locator('.channel-row', { hasText: 'outro' }).click();
    await anaPage.locator('.chat__error', { hasText: 'Failed to load messages.' }).waitFor({ timeout: 30_000 });
    const refreshes = await service.requests({ method: 'POST', path: '/auth/refresh' });
    assert.deepEqual(refreshes.map((r) => r.status), [503]);
    await stillSignedIn(anaPage);
    assert.equal(await storedRefreshToken(anaPage), stored, 'the stored sign-in is the same');
    assert.equal((await service.requests({ method: 'POST', path: '/auth/logout' })).length, 0);

    // The service answers again: the next call renews with the kept token and succeeds.
    const historyPath = `/api/channels/${textChannelId}/messages`;
    await anaPage.locator('.channel-row', { hasText: 'geral' }).click();
    await until('the history of geral loaded', async () =>
      (await service.requests({ method: 'GET', path: historyPath })).some((r) => r.status === 200),
    );
    const after = await service.requests({ method: 'POST', path: '/auth/refresh' });
    assert.deepEqual(after.map((r) => r.status), [503, 200]);
    await until('the error line gone', async () => (await anaPage.locator('.chat__error').count()) === 0);
    const renewed = await storedRefreshToken(anaPage);
    assert.ok(renewed && renewed !== stored, 'the kept token was renewed');
    const history = await service.requests({ method: 'GET', path: historyPath });
    assert.deepEqual(history.map((r) => r.status), [401, 200]);
    await stillSignedIn(anaPage);
    assert.equal((await service.requests({ method: 'POST', path: '/auth/logout' })).length, 0);
    await service.call('DELETE', '/__test/faults');
    assert.deepEqual(anaPage.errors, []);
  });

  test('a renewal whose answer is cut off keeps the sign-in; the next call renews with the token kept and succeeds', { timeout: 120_000 }, async () => {
    const stored = await storedRefreshToken(anaPage);
    assert.ok(stored);
    await service.clearRequests();
    await fault({ mode: 'hang', method: 'GET', path: '^/api/servers$', times: 1000 });
    // The service renews (and rotates the token), but the answer never arrives whole.
    await fault({ mode: 'cut', method: 'POST', path: '^/auth/refresh$' });
    await service.expireTokens({ email: ana.email });

    await anaPage.locator('.channel-row', { hasText: 'outro' }).click();
    await anaPage.locator('.chat__error').waitFor({ timeout: 30_000 });
    assert.deepEqual((await service.requests({ method: 'POST', path: '/auth/refresh' })).map((r) => r.status), [200]);
    await stillSignedIn(anaPage);
    assert.equal(await storedRefreshToken(anaPage), stored, 'the client kept the token it sent');

    const historyPath = `/api/channels/${textChannelId}/messages`;
    await anaPage.locator('.channel-row', { hasText: 'geral' }).click();
    await until('the history of geral loaded', async () =>
      (await service.requests({ method: 'GET', path: historyPath })).some((r) => r.status === 200),
    );
    assert.deepEqual((await service.requests({ method: 'POST', path: '/auth/refresh' })).map((r) => r.status), [200, 200]);
    assert.deepEqual((await service.requests({ method: 'GET', path: historyPath })).map((r) => r.status), [401, 200]);
    await until('the error line gone', async () => (await anaPage.locator('.chat__error').count()) === 0);
    const renewed = await storedRefreshToken(anaPage);
    assert.ok(renewed && renewed !== stored, 'the kept token was renewed');
    // The new pair is in use: the token the cut renewal rotated opens nothing any more.
    assert.equal((await service.call('POST', '/auth/refresh', { refreshToken: stored })).status, 401);
    await stillSignedIn(anaPage);
    assert.equal((await service.requests({ method: 'POST', path: '/auth/logout' })).length, 0);
    await service.call('DELETE', '/__test/faults');
    assert.deepEqual(anaPage.errors, []);
  });

  test('a dropped transport while another member sends loses no message of the open channel', { timeout: 120_000 }, async () => {
    await until('ana in the channel room', async () => (await inTextRoom(ana)) === 1);
    const before = await bodies();

    // Bruno writes from his own connection.
    const brunoToken = await accessTokenOf(service, bruno);
    const brunoSocket = io(service.url, { auth: { token: brunoToken }, transports: ['websocket'], reconnection: false });
    const echoes = [];
    brunoSocket.on('new-message', (m) => echoes.push(m.body));
    await new Promise((resolve, reject) => {
      brunoSocket.once('connect', resolve);
      brunoSocket.once('connect_error', reject);
    });
    brunoSocket.emit('join-channel', { channelId: textChannelId });
    await until('bruno in the channel room', async () => (await inTextRoom(bruno)) === 1);

    // Ana's next connection waits at the door until bruno has written, so the gap is certain.
    anaLink.hold();
    assert.equal((await service.call('POST', '/__test/drop-transports', { email: ana.email, mode: 'transport' })).body.dropped, 1);
    await until('ana out of the room', async () => (await inTextRoom(ana)) === 0);

    const sent = Array.from({ length: 44 }, (_, i) => `gap ${i + 1}`);
    for (const body of sent) brunoSocket.emit('send-message', { channelId: textChannelId, body });
    await until('every message stored', async () => echoes.length === sent.length);
    await until('ana trying to come back, held at the door', async () => anaLink.held > 0);
    assert.equal(await inTextRoom(ana), 0, 'ana was away while bruno wrote');
    anaLink.restore();

    await until('ana back in the channel room', async () => (await inTextRoom(ana)) === 1);
    await until('every message of the gap shown', async () => (await bodies()).length === before.length + sent.length);
    // And live messages go on after the reconnection.
    brunoSocket.emit('send-message', { channelId: textChannelId, body: 'after the gap' });
    await until('the live message shown', async () => (await bodies()).includes('after the gap'));
    assert.deepEqual(await bodies(), [...before, ...sent, 'after the gap'], 'nothing missing, nothing twice, order kept');
    await stillSignedIn(anaPage);
    brunoSocket.close();
    assert.deepEqual(anaPage.errors, []);
  });
});
