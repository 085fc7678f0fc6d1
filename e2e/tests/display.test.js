// How untrusted texts are drawn: a name with bidirectional controls cannot pass for another (a user
// name shows them as marks, a server or channel name drops them), and a message body of one
// unbreakable cluster cannot make its pane scroll sideways.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { io } from 'socket.io-client';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword } from '../lib/accounts.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

// Drawn right to left, "\u202Eonurb" reads "bruno".
const SPOOFED = '\u202Eonurb';
const SPOOFED_SHOWN = '⟦U+202E⟧onurb';
// One grapheme cluster thousands of pixels wide: marks the face cannot stack are drawn side by side.
const WIDE_BODY = `Z${'\u20DD'.repeat(999)}`;

async function tokenOf({ email, password }) {
  const { status, body } = await stack.service.call('POST', '/auth/login-password', { email, password });
  assert.equal(status, 200);
  return body.token;
}

/** Sends one channel message over a connection of its own and waits for the service's broadcast. */
async function sendChannelMessage(token, channelId, body) {
  const socket = io(stack.service.url, { auth: { token }, transports: ['websocket'], reconnection: false });
  try {
    await new Promise((resolve, reject) => {
      socket.on('connect', resolve);
      socket.on('connect_error', reject);
    });
    const stored = new Promise((resolve) => socket.on('new-message', resolve));
    socket.emit('join-channel', { channelId });
    // The room is joined before the next event is handled.
    socket.emit('send-message', { channelId, body });
    await stored;
  } finally {
    socket.disconnect();
  }
}

/** Whether a scrolling list is wider than its box (it would scroll sideways). */
const scrollsSideways = (page, selector) =>
  page.locator(selector).evaluate((el) => el.scrollWidth > el.clientWidth);

async function shot(page, name) {
  if (process.env.VOKARA_E2E_SHOTS) await page.screenshot({ path: join(process.env.VOKARA_E2E_SHOTS, name) });
}

test('user names and e-mails show hidden characters as marks, server and channel names drop bidirectional controls, all isolated; a wide body never widens its pane', { timeout: 120_000 }, async () => {
  const ana = await createAccount(stack.service, { email: 'ana@display.test', username: 'ana' });
  const mallory = await createAccount(stack.service, { email: 'mallory\u200B@display.test', username: 'mallory' });
  // A name as a service without the name rules would have stored it (this one refuses it).
  assert.equal((await stack.service.call('POST', '/__test/username', { email: mallory.email, username: SPOOFED })).status, 200);
  const anaToken = await tokenOf(ana);
  const malloryToken = await tokenOf(mallory);
  const call = (method, path, body, token = anaToken) => stack.service.call(method, path, body, token);

  const { body: created } = await call('POST', '/api/servers', { name: '\u202Ebulc' });
  const serverId = created.server.id;
  const { body: channel } = await call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name: '\u202Elareg' });
  assert.equal((await call('POST', `/api/servers/${serverId}/members`, { email: mallory.email })).status, 201);
  await sendChannelMessage(malloryToken, channel.channel.id, 'olá');
  await sendChannelMessage(malloryToken, channel.channel.id, WIDE_BODY);

  assert.equal((await call('POST', '/api/friends', { userId: ana.userId }, malloryToken)).status, 201);
  const { body: requests } = await call('GET', '/api/friends/requests');
  assert.equal((await call('POST', `/api/friends/requests/${requests.received[0].id}/accept`)).status, 200);
  await call('POST', `/api/dm/${ana.userId}/messages`, { body: WIDE_BODY }, malloryToken);

  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, ana);

  // The channel: server and channel names without their overrides, the author's with its mark, each in its own isolate.
  await page.locator('nav[aria-label="Navigation"]').getByRole('button', { name: 'bulc', exact: true }).click();
  await page.locator('.channel-row', { hasText: 'lareg' }).click();
  await page.locator('.chat-row__body', { hasText: 'olá' }).waitFor();
  await shot(page, 'display-names.png');
  assert.equal(await page.locator('.server-panel__head').innerText(), 'bulc');
  assert.equal((await page.locator('.main-header__title').innerText()).trim(), 'lareg');
  const author = page.locator('.chat-row__author').first();
  assert.equal(await author.innerText(), SPOOFED_SHOWN);
  assert.equal(await author.evaluate((el) => getComputedStyle(el).unicodeBidi), 'isolate');
  assert.equal(await page.locator('.chat-row__body').count(), 2);
  await page.locator('.chat__list').evaluate((el) => el.scrollTo(el.scrollWidth, 0));
  await shot(page, 'display-channel.png');
  assert.equal(await scrollsSideways(page, '.chat__list'), false);
  const [list, body] = await Promise.all(
    ['.chat__list', '.chat-row__body >> nth=1'].map((s) => page.locator(s).evaluate((el) => el.getBoundingClientRect().right)),
  );
  assert.ok(body <= list, `body ends at ${body}, list at ${list}`);

  // The friends list and the direct conversation: the friend's name and e-mail, and the same wide body.
  await page.locator('nav[aria-label="Navigation"]').getByRole('button', { name: 'Amigos', exact: true }).click();
  assert.equal(await page.locator('.friend-row__name').innerText(), SPOOFED_SHOWN);
  const email = page.locator('.friend-row__email');
  assert.equal(await email.innerText(), 'mallory⟦U+200B⟧@display.test');
  assert.equal(await email.evaluate((el) => getComputedStyle(el).unicodeBidi), 'isolate');
  await page.locator('.friend-row', { hasText: 'onurb' }).click();
  await page.locator('.dm-row__body').waitFor();
  assert.equal((await page.locator('.main-header__title').innerText()).trim(), SPOOFED_SHOWN);
  await page.locator('.dm__list').evaluate((el) => el.scrollTo(el.scrollWidth, 0));
  await shot(page, 'display-direct.png');
  assert.equal(await scrollsSideways(page, '.dm__list'), false);
  assert.deepEqual(page.errors, []);
});
