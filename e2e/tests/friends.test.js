// Two users in two browser contexts: a friend request sent, seen and accepted, then a conversation both ways.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createChatService } from '../../chat-service/src/app.js';

const webDir = fileURLToPath(new URL('../../web', import.meta.url));
const mime = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.mp3': 'audio/mpeg' };

async function startStack() {
  const service = await createChatService({ port: 0, testControls: true, log: () => {} });
  const out = await mkdtemp(join(tmpdir(), 'vokara-web-'));
  await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'warn'], {
    cwd: webDir,
    env: { ...process.env, VITE_API_BASE: service.url, VOKARA_WEB_OUT: out },
  });
  const web = createServer(async (req, res) => {
    const path = normalize(new URL(req.url, 'http://local').pathname).replace(/^[/\\]+/, '') || 'index.html';
    try {
      const body = await readFile(join(out, path));
      res.setHeader('Content-Type', mime[extname(path)] ?? 'application/octet-stream');
      res.end(body);
    } catch {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    service,
    webUrl: `http://127.0.0.1:${web.address().port}/`,
    browser,
    async close() {
      await browser.close();
      await new Promise((r) => web.close(r));
      await service.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}

async function createAccount(service, email, username, password = 'pass-1234-x') {
  const user = service.store.createUser(email);
  await service.store.setPassword(user, password);
  service.store.setUsername(user, username);
  return { id: user.id, email, username, password };
}

async function signIn(page, webUrl, account) {
  await page.goto(webUrl);
  await page.fill('#login-email', account.email);
  await page.fill('#login-password-value', account.password);
  await page.click('button:has-text("Entrar")');
  await page.waitForSelector('.main-shell');
}
// ----

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

const texts = (page, selector) => page.locator(selector).allInnerTexts();

test('a friend request is sent, seen, accepted, and a conversation goes both ways', { timeout: 90_000 }, async () => {
  const ana = await createAccount(stack.service, 'ana@e2e.test', 'ana');
  const bruno = await createAccount(stack.service, 'bruno@e2e.test', 'bruno');
  const anaPage = await (await stack.browser.newContext()).newPage();
  const brunoPage = await (await stack.browser.newContext()).newPage();
  await signIn(anaPage, stack.webUrl, ana);
  await signIn(brunoPage, stack.webUrl, bruno);

  // Ana finds Bruno and sends the request.
  await anaPage.click('.friends-panel__add');
  await anaPage.fill('input[aria-label="Pesquisar por email ou nome de utilizador"]', 'bru');
  await anaPage.locator('.result-row', { hasText: 'bruno@e2e.test' }).getByRole('button', { name: 'Adicionar' }).click();
  await anaPage.locator('.friend-search').waitFor({ state: 'detached' });
  const sentTab = anaPage.getByRole('tab', { name: /Solicitações enviadas/ });
  assert.equal((await sentTab.innerText()).replace(/\s+/g, ' ').trim(), 'Solicitações enviadas 1');

  // Bruno sees it once his request list is reloaded (opening the dialog reloads it).
  await brunoPage.click('.friends-panel__add');
  await brunoPage.getByRole('button', { name: 'Fechar' }).click();
  await brunoPage.getByRole('tab', { name: /Solicitações recebidas/ }).click();
  assert.equal(await brunoPage.locator('.main-header__title').innerText(), 'Solicitações recebidas');
  assert.deepEqual(await texts(brunoPage, '.request-row__email'), ['ana@e2e.test']);
  await brunoPage.getByRole('button', { name: 'Aceitar' }).click();
  await brunoPage.locator('.friend-row', { hasText: 'ana' }).waitFor();
  assert.equal(await brunoPage.getByRole('tab').count(), 0);
  assert.match(await brunoPage.locator('.friends-workspace').innerText(), /Escolhe «Solicitações enviadas»/);

  // Ana's friend list follows when she enters the Friends view again (a new page load here).
  await anaPage.reload();
  await anaPage.locator('.friend-row', { hasText: 'bruno' }).click();
  assert.equal(await anaPage.locator('.main-header__title').innerText(), 'bruno');
  const anaComposer = anaPage.getByPlaceholder('Message this channel');
  await anaComposer.fill('Olá Bruno <b>!</b>');
  // The service answers sends slowly, so both presses of Enter happen while the first send is in flight.
  await fetch(`${stack.service.url}/__test/delays`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ kind: 'rest', method: 'POST', path: '^/api/dm/', ms: 400, times: 2 }),
  });
  await anaComposer.press('Enter');
  await anaComposer.press('Enter');
  await anaPage.locator('.dm-row__text', { hasText: 'Olá Bruno' }).waitFor();
  await anaPage.waitForTimeout(600);
  assert.deepEqual(await texts(anaPage, '.dm-row__text'), ['Olá Bruno <b>!</b>']);
  assert.equal(await anaPage.locator('.dm-row__text b').count(), 0);
  assert.deepEqual(await texts(anaPage, '.dm-row__author'), ['Tu']);
  assert.equal(await anaComposer.inputValue(), '');

  // Bruno opens the conversation, reads and answers.
  await brunoPage.locator('.friend-row', { hasText: 'ana' }).click();
  await brunoPage.locator('.dm-row__text').first().waitFor();
  assert.deepEqual(await texts(brunoPage, '.dm-row__author'), ['ana']);
  await brunoPage.getByPlaceholder('Message this channel').fill('Olá Ana');
  await brunoPage.getByRole('button', { name: 'Send' }).click();
  await brunoPage.locator('.dm-row__text', { hasText: 'Olá Ana' }).waitFor();

  // No live delivery: Ana sees the reply after opening the conversation again.
  assert.deepEqual(await texts(anaPage, '.dm-row__text'), ['Olá Bruno <b>!</b>']);
  await anaPage.locator('.friend-row', { hasText: 'bruno' }).click();
  await anaPage.locator('.dm-row__text', { hasText: 'Olá Ana' }).waitFor();
  assert.deepEqual(await texts(anaPage, '.dm-row__text'), ['Olá Bruno <b>!</b>', 'Olá Ana']);
  assert.deepEqual(await texts(anaPage, '.dm-row__author'), ['Tu', 'bruno']);
});
