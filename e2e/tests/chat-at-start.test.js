// Live chat in a text channel opened while the shell is still starting, as the desktop run does:
// the seeded demo server's first channel is open before the realtime connection exists (the
// friends lists are held back until the channel has loaded, so the connection is made only then).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../lib/stack.js';
import { waitForAccessScreen, waitForShell } from '../lib/accounts.js';
import { shownTexts, until } from '../lib/wait.js';

let stack;
before(async () => {
  stack = await startStack({ seedDemo: true });
});
after(async () => {
  await stack?.close();
});

const ANA = { email: 'ana@vokara.test', password: 'demo-ana-2026' };
const BRUNO = { email: 'bruno@vokara.test', password: 'demo-bruno-2026' };

const holdFriends = () => stack.service.call('POST', '/__test/delays', { kind: 'rest', method: 'GET', path: '^/api/friends/requests$', hold: true, times: 1 });
/** Lets the held friends answer go, once the client has asked for it. */
async function releaseFriends() {
  await until('the friends answer held', async () => (await stack.service.call('GET', '/__test/delays')).body.held === 1);
  await stack.service.call('POST', '/__test/release');
}
const chatBodies = (page) => shownTexts(page.locator('.chat-row__body'));

async function geralId() {
  const { body } = await stack.service.call('POST', '/auth/login-password', ANA);
  ANA.id = body.userId;
  BRUNO.id = (await stack.service.call('POST', '/auth/login-password', BRUNO)).body.userId;
  const { body: list } = await stack.service.call('GET', '/api/servers', undefined, body.token);
  const server = list.servers.find((s) => s.name === 'Vokara Demo');
  const { body: ch } = await stack.service.call('GET', `/api/servers/${server.id}/channels`, undefined, body.token);
  return ch.channels.find((c) => c.name === 'geral').id;
}

/** Starts the client (by password, or restored from the stored token on a reload) and opens the demo server. */
async function startAndOpenDemo(page, user, how) {
  await page.goto(stack.webUrl);
  await waitForAccessScreen(page);
  if (how === 'restored') {
    await page.fill('#login-email', user.email);
    await page.fill('#login-password-value', user.password);
    await page.getByRole('button', { name: 'Entrar' }).click();
    await waitForShell(page);
    // This first start's own loads are over once its connection is up.
    await until('the first start\'s connection', async () => (await stack.service.call('GET', `/__test/events?userId=${user.id}&kind=connect`)).body.events.length > 0);
    await holdFriends();
    await page.reload();
  } else {
    await holdFriends();
    await page.fill('#login-email', user.email);
    await page.fill('#login-password-value', user.password);
    await page.getByRole('button', { name: 'Entrar' }).click();
  }
  await waitForShell(page);
  await page.getByRole('button', { name: 'Vokara Demo', exact: true }).click();
  await page.locator('.chat-row__body', { hasText: 'Bem-vindos' }).waitFor();
  await releaseFriends();
}

test('channels opened before the connection exists receive live messages both ways', { timeout: 120_000 }, async () => {
  const channelId = await geralId();
  const pages = { ana: await stack.newPage(), bruno: await stack.newPage() };
  for (const [name, user, how] of [['ana', ANA, 'password'], ['bruno', BRUNO, 'restored']]) {
    await startAndOpenDemo(pages[name], user, how);
    const history = (await stack.service.requests({ method: 'GET', path: `/api/channels/${channelId}/messages` })).at(-1);
    // The connection comes up only after the channel's history was loaded, and joins the channel.
    await until(`${name}'s connection to come up after geral was open and join it`, async () => {
      const { body } = await stack.service.call('GET', `/__test/events?userId=${user.id}`);
      const connect = body.events.find((e) => e.kind === 'connect' && e.seq > history.seq);
      return body.events.some(
        (e) => connect && e.socketId === connect.socketId && e.event === 'join-channel' && e.payload?.channelId === channelId,
      );
    });
  }

  for (const [from, to] of [['ana', 'bruno'], ['bruno', 'ana']]) {
    const text = `live from ${from} ${Date.now()}`;
    await pages[from].fill('.composer__input', text);
    await pages[from].click('.composer__send');
    for (const page of [pages[from], pages[to]]) {
      await page.locator('.chat-row__body', { hasText: text }).waitFor();
      assert.equal((await chatBodies(page)).filter((b) => b === text).length, 1);
    }
  }
  assert.deepEqual([pages.ana.errors, pages.bruno.errors], [[], []]);
});
