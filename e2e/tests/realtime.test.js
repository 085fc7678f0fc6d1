// Reliability of the realtime connection with two signed-in users in one text channel: service
// restarts, an expired access token on reconnection, a disconnect by the service, and malformed
// events of every kind. Each case ends with a live message going both ways.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../lib/stack.js';
import { accessTokenOf, createAccount, signInWithPassword, storedRefreshToken } from '../lib/accounts.js';
import { until } from '../lib/wait.js';
import { failedAttempts, fetchCalls } from '../lib/wire.js';

let stack;
let service;
let ana;
let bruno;
let anaPage;
let brunoPage;
let textChannelId;
let voiceChannelId;
let serverId;

/** The user's open connections that are in the text channel's room. */
async function inTextRoom(user) {
  const { body } = await service.call('GET', '/__test/connections');
  return body.connections.filter((c) => c.userId === user.userId && c.rooms.includes(`text:${textChannelId}`));
}

const bothInRoom = () => until('both users in the channel room', async () => (await inTextRoom(ana)).length === 1 && (await inTextRoom(bruno)).length === 1);

// The message bodies in the list, read from the document: a card out of sight has no inner text, and
// which cards are in sight changes as the ones above it take their real height.
const bodies = (page) => page.locator('.chat-row__body').allTextContents();

let counter = 0;
/** A message from one page reaches both pages live. */
async function roundTrip(fromPage, toPage) {
  counter += 1;
  const text = `live ${counter} ${Date.now()}`;
  const composer = fromPage.getByPlaceholder('Message this channel');
  await composer.fill(text);
  await composer.press('Enter');
  for (const page of [fromPage, toPage]) await page.locator('.chat-row__body', { hasText: text }).waitFor({ timeout: 15_000 });
  return text;
}

/** Both users are still signed in, with a stored sign-in, and nothing escaped into the page. */
async function stillSignedIn() {
  for (const page of [anaPage, brunoPage]) {
    assert.equal(await page.locator('nav[aria-label="Navigation"]').isVisible(), true);
    assert.equal(await page.getByRole('heading', { name: 'Vokara Login' }).count(), 0);
    assert.ok(await storedRefreshToken(page), 'the stored sign-in is kept');
    assert.deepEqual(page.errors, []);
  }
}

async function openChannel(page) {
  await page.getByRole('button', { name: 'Realtime hub' }).click();
  await page.locator('.channel-row', { hasText: 'geral' }).click();
  await page.getByPlaceholder('Message this channel').waitFor();
}

before(async () => {
  stack = await startStack({ chromiumArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });
  service = stack.service;
  ana = await createAccount(service, { email: 'ana-rt@e2e.test', username: 'ana' });
  bruno = await createAccount(service, { email: 'bruno-rt@e2e.test', username: 'bruno' });
  const token = await accessTokenOf(service, ana);
  const created = await service.call('POST', '/api/servers', { name: 'Realtime hub' }, token);
  serverId = created.body.server.id;
  await service.call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name: 'geral' }, token);
  await service.call('POST', `/api/servers/${serverId}/channels`, { kind: 'voice', name: 'sala' }, token);
  const added = await service.call('POST', `/api/servers/${serverId}/members`, { email: bruno.email }, token);
  assert.ok(added.status < 300, `add member: ${added.status}`);
  const { body } = await service.call('GET', `/api/servers/${serverId}/channels`, undefined, token);
  textChannelId = body.channels.find((c) => c.kind === 'text').id;
  voiceChannelId = body.channels.find((c) => c.kind === 'voice').id;

  anaPage = await stack.newPage();
  brunoPage = await stack.newPage();
  await signInWithPassword(anaPage, stack.webUrl, ana);
  await signInWithPassword(brunoPage, stack.webUrl, bruno);
  await openChannel(anaPage);
  await openChannel(brunoPage);
  await bothInRoom();
  await roundTrip(anaPage, brunoPage);
});

after(async () => {
  await stack?.close();
});

describe('realtime reliability', { concurrency: false }, () => {
  for (const downMs of [3_000, 30_000]) {
    test(`a service restart with ${downMs / 1000} s down: both reconnect, re-join and stay signed in`, { timeout: 120_000 }, async () => {
      const pages = [anaPage, brunoPage];
      const storedBefore = [await storedRefreshToken(anaPage), await storedRefreshToken(brunoPage)];
      const failedRefreshes = async (page) => (await fetchCalls(page, { method: 'GET', path: '/api/servers' })).filter((f) => f.state === 'failed').length;
      const attemptsBefore = await Promise.all(pages.map(failedAttempts));
      const refreshesBefore = await Promise.all(pages.map(failedRefreshes));
      const listenerUp = () => fetch(`${service.url}/api/servers`).then(() => true, () => false);
      await service.call('DELETE', '/__test/events');
      assert.equal((await service.call('POST', '/__test/restart', { downMs })).status, 200);
      await until('the listener to go down', async () => !(await listenerUp()));
      // Down: the shells stay as they are once each client failed to reconnect (a short down may
      // be over before a client's first retry) and, in a long one, failed a silent refresh too.
      for (const [i, page] of pages.entries()) {
        if (downMs > 10_000) {
          await until('a failed reconnection', async () => (await failedAttempts(page)) > attemptsBefore[i], downMs);
          await until('a failed refresh of the server list', async () => (await failedRefreshes(page)) > refreshesBefore[i], downMs);
        } else {
          await until('a failed reconnection or the end of the down', async () => (await failedAttempts(page)) > attemptsBefore[i] || listenerUp(), downMs + 10_000);
        }
      }
      await stillSignedIn();
      await until('the listener to come back', listenerUp, downMs + 10_000);
      await until('both users in the channel room', async () => (await inTextRoom(ana)).length === 1 && (await inTextRoom(bruno)).length === 1, 20_000);

      // Each connect re-sent the channel join and the occupancy request.
      const { body } = await service.call('GET', '/__test/events?kind=event');
      for (const user of [ana, bruno]) {
        const names = body.events.filter((e) => e.userId === user.userId).map((e) => e.event);
        assert.deepEqual(names.slice(0, 2), ['join-channel', 'voice-occupancy-request']);
      }
      await stillSignedIn();
      // The access token was still valid: no renewal was needed, the stored sign-in is unchanged.
      assert.deepEqual([await storedRefreshToken(anaPage), await storedRefreshToken(brunoPage)], storedBefore);
      await roundTrip(anaPage, brunoPage);
      await roundTrip(brunoPage, anaPage);
    });
  }

  test('an expired access token on reconnection is renewed once; no sign-out', { timeout: 60_000 }, async () => {
    const storedBefore = await storedRefreshToken(anaPage);
    await service.clearRequests();
    await service.expireTokens({ email: ana.email });
    await service.call('POST', '/__test/drop-transports', { email: ana.email, mode: 'transport' });
    await until('ana back in the channel room', async () => (await inTextRoom(ana)).length === 1);
    const refreshes = await service.requests({ method: 'POST', path: '/auth/refresh' });
    assert.equal(refreshes.length, 1);
    assert.equal(refreshes[0].status, 200);
    const storedAfter = await storedRefreshToken(anaPage);
    assert.ok(storedAfter && storedAfter !== storedBefore, 'the renewal rotated the stored sign-in');
    await stillSignedIn();
    await roundTrip(anaPage, brunoPage);
    assert.equal((await service.requests({ method: 'POST', path: '/auth/logout' })).length, 0);
  });

  test('a disconnect by the service is reconnected and re-joined', { timeout: 60_000 }, async () => {
    const { body } = await service.call('POST', '/__test/drop-transports', { email: bruno.email, mode: 'server' });
    assert.equal(body.dropped, 1);
    await until('bruno out of the room', async () => (await inTextRoom(bruno)).length === 0, 5_000).catch(() => undefined);
    await until('bruno back in the channel room', async () => (await inTextRoom(bruno)).length === 1);
    await stillSignedIn();
    await roundTrip(anaPage, brunoPage);
  });

  test('malformed payloads of every received event: nothing escapes and the client keeps working', { timeout: 90_000 }, async () => {
    const consoleErrors = [];
    const onConsole = (m) => {
      if (m.type() === 'error') consoleErrors.push(m.text());
    };
    anaPage.on('console', onConsole);
    const events = [
      'new-message',
      'voice-channel-occupancy',
      'voice-occupancy-snapshot',
      'voice-joined',
      'voice-join-failed',
      'voice-peer-joined',
      'voice-peer-left',
      'voice-screenshare-broadcast',
      'voice-screenshare-watch-start',
      'voice-screenshare-ended',
      'voice-webrtc-offer',
      'voice-webrtc-answer',
      'voice-webrtc-ice',
    ];
    const malformed = [
      { args: [] },
      { payload: null },
      { payload: 0 },
      { payload: 'text' },
      { payload: [] },
      { payload: [1, { channelId: voiceChannelId }] },
      { payload: {} },
      { payload: { channelId: 'x', userId: {}, serverId: [], counts: 'all' } },
      { payload: { channelId: voiceChannelId, userId: -4, sharerUserId: 1.5, peers: 'all', activeScreenSharers: [null, 7] } },
      { payload: { channelId: voiceChannelId, fromUserId: bruno.userId, sdp: { type: 'offer' }, candidate: 'c' } },
      { payload: { id: 'x', channel_id: textChannelId, body: { html: '<img src=x onerror=alert(1)>' } } },
      { payload: { id: 999999, channel_id: textChannelId, body: null } },
      { payload: { serverId, counts: { 0: 1, x: 2, [voiceChannelId]: -1 } } },
      { args: [{ channelId: voiceChannelId }, 'extra', 3] },
    ];
    const inject = (event, body) => service.call('POST', '/__test/inject', { email: ana.email, event, ...body });

    // Join the voice channel, then open the text channel again (the call goes on), so that the
    // channel-bound voice events and the messages reach their checks.
    await anaPage.locator('.channel-row', { hasText: 'sala' }).click();
    await anaPage.locator('.main-header__title', { hasText: 'Voice' }).waitFor();
    await anaPage.locator('.channel-row', { hasText: 'geral' }).click();
    await until('the history shown again', async () => (await bodies(anaPage)).length > 0);
    const before = await bodies(anaPage);
    for (const event of events) {
      for (const body of malformed) {
        const { status } = await inject(event, body);
        assert.equal(status, 200);
      }
    }
    // A valid event after the storm is still handled.
    await inject('voice-channel-occupancy', { payload: { channelId: voiceChannelId, count: 3 } });
    await anaPage.locator('.channel-row__badge', { hasText: '3' }).waitFor();
    // voice-join-failed reads nothing, so any of its payloads ends the call; the chat stays.
    assert.equal(await anaPage.locator('.main-header__title').innerText(), 'geral');

    assert.deepEqual(await bodies(anaPage), before, 'no malformed message was shown');
    assert.deepEqual(anaPage.errors, []);
    assert.deepEqual(consoleErrors, []);
    anaPage.off('console', onConsole);
    await roundTrip(brunoPage, anaPage);
    await roundTrip(anaPage, brunoPage);
    await stillSignedIn();
  });
});
