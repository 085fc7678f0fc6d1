// The close behaviour: read at the shell's start and sent to the host, stored and sent on every change,
// kept across a sign-out. A stub host records what the page invokes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword, signOutFromMenu, waitForShell } from '../lib/accounts.js';

const SETTINGS_KEY = 'vokara.appSettings.v1';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

/** The stub host: every invoke is recorded in order and answered with null. */
function recordInvokes() {
  window.__invokes = [];
  window.__VOKARA_IPC__ = {
    invoke(cmd, args) {
      window.__invokes.push([cmd, args]);
      return Promise.resolve(null);
    },
  };
}

// The stored refresh token also goes through the host; only the shell's two commands matter here.
const invokes = (page) =>
  page.evaluate(() => window.__invokes.filter(([cmd]) => cmd === 'set_close_behavior' || cmd === 'set_tray_icon_state'));
const closeCalls = async (page) => (await invokes(page)).filter(([cmd]) => cmd === 'set_close_behavior');

test('the close behaviour is sent at start, stored and sent on change, and kept for the next account', { timeout: 90_000 }, async () => {
  const first = await createAccount(stack.service, { email: 'first@settings.test', username: 'first' });
  const second = await createAccount(stack.service, { email: 'second@settings.test', username: 'second' });
  const page = await stack.newPage();
  await page.context().addInitScript(recordInvokes);
  await signInWithPassword(page, stack.webUrl, first);
  await page.waitForFunction(() => window.__invokes.some(([cmd]) => cmd === 'set_tray_icon_state'));
  assert.deepEqual((await invokes(page)).slice(0, 2), [
    ['set_close_behavior', { mode: 'tray_minimize' }],
    ['set_tray_icon_state', { mode: 'default' }],
  ]);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY), null, 'the start writes nothing');

  if (process.env.VOKARA_E2E_SHOTS) {
    await page.screenshot({ path: join(process.env.VOKARA_E2E_SHOTS, 'signed-in-shell.png') });
  }

  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Configurações' }).click();
  const quit = page.getByRole('radio', { name: 'Fechar completamente o app' });
  const tray = page.getByRole('radio', { name: 'Continuar rodando na bandeja do sistema' });
  assert.equal(await tray.isChecked(), true);
  await quit.check();
  await page.waitForFunction(() => window.__invokes.filter(([c]) => c === 'set_close_behavior').length === 2);
  assert.deepEqual((await closeCalls(page))[1], ['set_close_behavior', { mode: 'quit' }]);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY), '{"closeBehavior":"quit"}');
  assert.equal(await quit.isChecked(), true);

  // The back button only closes the screen.
  await page.getByRole('button', { name: 'Voltar' }).click();
  assert.equal(await page.locator('.settings-screen').count(), 0);
  assert.equal((await closeCalls(page)).length, 2);

  // Another account on the same storage starts with the stored value.
  await signOutFromMenu(page);
  await page.fill('#login-email', second.email);
  await page.fill('#login-password-value', second.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await waitForShell(page);
  await page.waitForFunction(() => window.__invokes.filter(([c]) => c === 'set_close_behavior').length === 3);
  assert.deepEqual((await closeCalls(page))[2], ['set_close_behavior', { mode: 'quit' }]);

  // When the storage refuses a change, the screen keeps showing what the host was told.
  await page.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new Error('storage full');
    };
  });
  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Configurações' }).click();
  // The click resolves once the page has handled it: its change handler and the re-render after it.
  await tray.click();
  assert.equal(await quit.isChecked(), true);
  assert.equal(await tray.isChecked(), false);
  assert.equal((await closeCalls(page)).length, 3);
  assert.ok(page.errors.length === 0, page.errors.join('\n'));
});

test('without a host the shell starts completely and the choice is still stored', { timeout: 60_000 }, async () => {
  const user = await createAccount(stack.service, { email: 'nohost@settings.test', username: 'nohost' });
  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, user);
  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Configurações' }).click();
  await page.getByRole('radio', { name: 'Fechar completamente o app' }).check();
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY), '{"closeBehavior":"quit"}');
  assert.deepEqual(page.errors, []);
});
