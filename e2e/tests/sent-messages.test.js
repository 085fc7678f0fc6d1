// Channel messages sent at the edges: in the instant a channel opens, while its history is still on
// its way, and over a link that has died without closing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../lib/stack.js';
import { accessTokenOf, createAccount, signInWithPassword } from '../lib/accounts.js';
import { shownTexts, until as untilWithin } from '../lib/wait.js';

let stack;
let service;
let ana;
let bruno;
let carol;
let anaPage;
let brunoPage;
let ownerToken;
const channelIds = {};

const until = (what, check) => untilWithin(what, check, 60_000);
const bodies = (page) => shownTexts(page.locator('.chat-row__body'));
const countOf = (list, text) => list.filter((b) => b === text).length;

async function inRoom(user, channel) {
  const { body } = await service.call('GET', '/__test/connections');
  return body.connections.filter((c) => c.userId === user.userId && c.rooms.includes(`text:${channelIds[channel]}`)).length;
}

async function stored(channel) {
  const { body } = await service.call('GET', `/api/channels/${channelIds[channel]}/messages?limit=100`, undefined, ownerToken);
  return body.messages.map((m) => m.body);
}

async function openHub(page, user, channel) {
  await page.getByRole('button', { name: 'Edge hub' }).click();
  await page.locator('.channel-row', { hasText: channel }).click();
  await page.getByPlaceholder('Message this channel').waitFor();
  await until(`${user.username} in ${channel}`, async () => (await inRoom(user, channel)) === 1);
}

before(async () => {
  stack = await startStack();
  service = stack.service;
  ana = await createAccount(service, { email: 'ana-edge@e2e.test', username: 'ana' });
  bruno = await createAccount(service, { email: 'bruno-edge@e2e.test', username: 'bruno' });
  carol = await createAccount(service, { email: 'carol-edge@e2e.test', username: 'carol' });
  ownerToken = await accessTokenOf(service, ana);
  const { body: created } = await service.call('POST', '/api/servers', { name: 'Edge hub' }, ownerToken);
  const serverId = created.server.id;
  for (const name of ['geral', 'outro']) {
    await service.call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name }, ownerToken);
  }
  for (const user of [bruno, carol]) {
    assert.ok((await service.call('POST', `/api/servers/${serverId}/members`, { email: user.email }, ownerToken)).status < 300);
  }
  const { body } = await service.call('GET', `/api/servers/${serverId}/channels`, undefined, ownerToken);
  for (const c of body.channels) channelIds[c.name] = c.id;

  anaPage = await stack.newPage();
  brunoPage = await stack.newPage();
  await signInWithPassword(anaPage, stack.webUrl, ana);
  await signInWithPassword(brunoPage, stack.webUrl, bruno);
  await openHub(anaPage, ana, 'geral');
  await openHub(brunoPage, bruno, 'outro');
});

after(async () => {
  await stack?.close();
});

describe('sent channel messages', { concurrency: false }, () => {
  test('a message sent in the instant a channel opens, its history still on the way, shows for both members', { timeout: 120_000 }, async () => {
    const text = `at the opening ${Date.now()}`;
    // The history of "outro" is read when asked and its answer held: the message is stored after it.
    await service.call('POST', '/__test/delays', { kind: 'rest', method: 'GET', path: `^/api/channels/${channelIds.outro}/messages`, hold: true, times: 1 });
    const composer = anaPage.getByPlaceholder('Message this channel');
    await composer.fill(text);
    await anaPage.locator('.channel-row', { hasText: 'outro' }).click();
    await until('the history answer held', async () => (await service.call('GET', '/__test/delays')).body.held === 1);
    await composer.press('Enter');

    await until('the message stored', async () => (await stored('outro')).includes(text));
    await brunoPage.locator('.chat-row__body', { hasText: text }).waitFor({ timeout: 30_000 });
    assert.equal((await service.call('GET', '/__test/delays')).body.held, 1, 'sent while the history was on its way');
    await service.call('POST', '/__test/release');
    await service.call('DELETE', '/__test/delays');

    await anaPage.locator('.chat-row__body', { hasText: text }).waitFor({ timeout: 30_000 });
    assert.equal(countOf(await bodies(anaPage), text), 1);
    assert.equal(countOf(await bodies(brunoPage), text), 1);
    assert.equal(await composer.inputValue(), '');
    assert.equal(await anaPage.locator('.chat__unsent').count(), 0);
    assert.deepEqual(anaPage.errors, []);
  });

  test('over a frozen link that has not closed, a sent message is reported and its text kept', { timeout: 180_000 }, async () => {
    const page = await stack.newPage();
    // Every frame passes both ways until the link freezes; then nothing passes and nothing closes.
    // It freezes right after a heartbeat answer went through, so that neither side can notice the
    // dead link (a missing heartbeat) for the next 45 s.
    let freezeAfterPong = false;
    let frozen = false;
    await page.routeWebSocket(/\/socket\.io\//, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        if (frozen) return;
        server.send(m);
        if (freezeAfterPong && m === '3') frozen = true;
      });
      server.onMessage((m) => {
        if (!frozen) ws.send(m);
      });
    });
    await signInWithPassword(page, stack.webUrl, carol);
    await openHub(page, carol, 'outro');
    const text = `into the void ${Date.now()}`;
    const composer = page.getByPlaceholder('Message this channel');
    await composer.fill(text);

    freezeAfterPong = true;
    await until('the link frozen', async () => frozen);
    await composer.press('Enter');
    assert.equal(await composer.inputValue(), '', 'the composer empties on send');

    await page.locator('.chat__unsent', { hasText: 'Falha ao enviar.' }).waitFor({ timeout: 60_000 });
    assert.deepEqual(await page.locator('.chat__unsent-text').allInnerTexts(), [text]);
    assert.equal(await composer.inputValue(), text, 'the text is given back to the empty composer');
    // The link was never closed: the service still holds the connection in the room.
    assert.equal(await inRoom(carol, 'outro'), 1);
    assert.equal((await stored('outro')).includes(text), false);
    assert.equal(countOf(await bodies(brunoPage), text), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
