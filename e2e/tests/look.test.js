// The signed-in shell and its dialogs are drawn in the kit's type face, and the sizes the voice row
// and the local screen preview are given hold in the shipped style sheet. With VOKARA_E2E_SHOTS set,
// each screen is also written out as a picture.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword } from '../lib/accounts.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

async function shot(page, name) {
  if (process.env.VOKARA_E2E_SHOTS) await page.screenshot({ path: join(process.env.VOKARA_E2E_SHOTS, name) });
}

const typeOf = (locator) =>
  locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return `${style.fontSize} ${style.fontFamily}`;
  });

const KIT_TYPE = '15px system-ui, "Segoe UI", Roboto, sans-serif';

// The sizes every dialog is held to: its backdrop, margin, width, height (at most 90 % of the
// window, and 560 px), radius and colour; the height is read in a short and in a tall window.
async function dialogLook(page, backdrop, dialog) {
  const size = page.viewportSize();
  const heights = [];
  for (const height of [500, 800]) {
    await page.setViewportSize({ width: size.width, height });
    heights.push(await dialog.evaluate((el) => getComputedStyle(el).maxHeight));
  }
  await page.setViewportSize(size);
  return Promise.all([
    backdrop.evaluate((el) => {
      const s = getComputedStyle(el);
      return { colour: s.backgroundColor, margin: s.padding, stacking: s.zIndex };
    }),
    dialog.evaluate((el) => {
      const s = getComputedStyle(el);
      const panel = getComputedStyle(document.documentElement).getPropertyValue('--shell-panel').trim();
      return { maxWidth: s.maxWidth, radius: s.borderRadius, colour: s.backgroundColor, panel };
    }),
    heights,
  ]);
}
const DIALOG_LOOK = [
  { colour: 'rgba(0, 0, 0, 0.55)', margin: '24px', stacking: '1000' },
  { maxWidth: '440px', radius: '12px', colour: 'rgb(43, 45, 49)', panel: '#2b2d31' },
  ['450px', '560px'],
];

test('every screen of the shell in the kit type face; voice row and preview sizes', { timeout: 120_000 }, async () => {
  const ana = await createAccount(stack.service, { email: 'ana@look.test', username: 'ana' });
  const bruno = await createAccount(stack.service, { email: 'bruno@look.test', username: 'bruno' });
  const { body: auth } = await stack.service.call('POST', '/auth/login-password', { email: ana.email, password: ana.password });
  const call = (method, path, body) => stack.service.call(method, path, body, auth.token);
  const { body: created } = await call('POST', '/api/servers', { name: 'Clube' });
  const serverId = created.server.id;
  await call('POST', `/api/servers/${serverId}/channels`, { kind: 'text', name: 'geral' });
  await call('POST', `/api/servers/${serverId}/channels`, { kind: 'voice', name: 'sala' });
  await call('POST', `/api/servers/${serverId}/members`, { email: bruno.email });
  await call('POST', '/api/friends', { userId: bruno.userId });

  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, ana);
  const rail = (name) => page.locator('nav[aria-label="Navigation"]').getByRole('button', { name, exact: true });

  // Friends, with the sent request.
  await page.locator('.friends-panel__add').waitFor();
  assert.equal(await typeOf(page.locator('.main-shell')), KIT_TYPE);
  await shot(page, 'look-friends.png');
  await page.locator('.friends-panel__add').click();
  await page.locator('.friend-search').waitFor();
  assert.equal(await typeOf(page.locator('.friend-search-backdrop')), KIT_TYPE);
  assert.deepEqual(await dialogLook(page, page.locator('.friend-search-backdrop'), page.locator('.friend-search')), DIALOG_LOOK);
  await shot(page, 'look-friend-search.png');
  await page.getByRole('button', { name: 'Fechar' }).click();

  // A server: channel panel and chat, then its settings.
  await rail('Clube').click();
  await page.locator('.channel-row', { hasText: 'geral' }).click();
  await page.getByPlaceholder('Message this channel').fill('olá');
  await page.getByPlaceholder('Message this channel').press('Enter');
  await page.locator('.chat-row__body', { hasText: 'olá' }).waitFor();
  assert.match(await typeOf(page.locator('.chat-row__body')), /^15px system-ui, "Segoe UI", Roboto, sans-serif$/);
  const headset = page.locator('.channel-row.voice svg').first();
  assert.deepEqual(await headset.evaluate((el) => [el.getAttribute('width'), el.getAttribute('height')]), ['16', '16']);
  await shot(page, 'look-channel.png');
  await page.locator('.channel-row', { hasText: 'Configuracoes' }).click();
  await page.locator('.settings').waitFor();
  // The server has no icon: its address answers 404 and the button shows the initial instead.
  await page.locator('.settings .server-thumb__fallback', { hasText: 'C' }).waitFor();
  assert.equal(await page.locator('.settings .server-thumb img').count(), 0);
  await shot(page, 'look-server-settings.png');

  // The create-server dialog.
  await rail('Criar servidor').click();
  await page.locator('.hub-dialog').waitFor();
  assert.equal(await typeOf(page.locator('.hub-backdrop')), KIT_TYPE);
  assert.deepEqual(await dialogLook(page, page.locator('.hub-backdrop'), page.locator('.hub-dialog')), DIALOG_LOOK);
  await shot(page, 'look-create-server.png');
  await page.locator('.hub-dialog').getByRole('button', { name: 'Fechar' }).click();

  // Profile and application settings.
  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await shot(page, 'look-account-menu.png');
  await page.getByRole('menuitem', { name: 'Perfil' }).click();
  await page.locator('.profile-screen').waitFor();
  await shot(page, 'look-profile.png');
  await rail('Amigos').click();
  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Configurações' }).click();
  await page.locator('.settings-screen').waitFor();
  await shot(page, 'look-app-settings.png');

  // The local screen preview is held to 200 px high by the shipped style sheet.
  const previewCap = await page.evaluate(() => {
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.selectorText?.startsWith('.local-screen-preview')) return rule.style.maxHeight;
      }
    }
    return null;
  });
  assert.equal(previewCap, '200px');
  assert.deepEqual(page.errors, []);
});
