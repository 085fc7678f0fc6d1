// The profile: the user name saved and shown in the header; an avatar picked, cropped and uploaded,
// after which every user image on screen is requested again with the new cache-bust.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword } from '../lib/accounts.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

async function tokenOf(account) {
  const { body } = await stack.service.call('POST', '/auth/login-password', {
    email: account.email,
    password: account.password,
  });
  return body.token;
}

/** Two friends with a message from the second; the second has an avatar of his own. */
async function friendsWithHistory(picture) {
  const ana = await createAccount(stack.service, { email: 'ana@profile.test', username: 'ana' });
  const bruno = await createAccount(stack.service, { email: 'bruno@profile.test', username: 'bruno' });
  const [anaToken, brunoToken] = [await tokenOf(ana), await tokenOf(bruno)];
  await stack.service.call('POST', '/api/friends', { userId: bruno.userId }, anaToken);
  const accepted = await stack.service.call('POST', '/api/friends', { userId: ana.userId }, brunoToken);
  assert.equal(accepted.body.acceptedIncoming, true);
  await stack.service.call('POST', `/api/dm/${ana.userId}/messages`, { body: 'Olá' }, brunoToken);
  const form = new FormData();
  form.append('avatar', new File([picture], 'b.png', { type: 'image/png' }));
  const up = await fetch(`${stack.service.url}/api/me/avatar`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${brunoToken}` },
    body: form,
  });
  assert.equal(up.status, 200);
  return { ana, bruno };
}

const avatarSources = (page) =>
  page.locator('.user-avatar img').evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src')));

test('the user name is saved and shown in the header', { timeout: 60_000 }, async () => {
  const user = await createAccount(stack.service, { email: 'name@profile.test', username: 'antes' });
  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, user);
  assert.equal(await page.locator('.account__name').innerText(), 'antes');

  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Perfil' }).click();
  const field = page.locator('#profile-username');
  await page.waitForFunction(() => document.querySelector('#profile-username')?.value === 'antes');
  assert.equal(await page.locator('#profile-email').inputValue(), 'name@profile.test');
  assert.equal(await page.locator('.main-header').isVisible(), false);

  await field.fill(' x ');
  assert.equal(await page.getByRole('button', { name: 'Guardar' }).isDisabled(), true);
  await field.fill('  Depois Nome  ');
  await field.press('Enter');
  assert.equal(await page.locator('.profile-screen').isVisible(), true, 'Enter saves nothing');
  await page.getByRole('button', { name: 'Guardar' }).click();
  await page.locator('.profile-screen').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.account__name').innerText(), 'Depois Nome');
  const me = await stack.service.call('GET', '/api/me', undefined, await tokenOf(user));
  assert.equal(me.body.username, 'Depois Nome');
  assert.deepEqual(page.errors, []);
});

test('an avatar is cropped and uploaded; every user image gets the new cache-bust', { timeout: 90_000 }, async () => {
  const page = await stack.newPage();
  await page.goto(stack.webUrl);
  const picture = await page.screenshot({ clip: { x: 0, y: 0, width: 96, height: 96 } });
  const { ana, bruno } = await friendsWithHistory(picture);
  await signInWithPassword(page, stack.webUrl, ana);

  // The conversation shows Bruno's avatar and, after a reply, Ana's own.
  await page.locator('.friend-row', { hasText: 'bruno' }).click();
  await page.getByPlaceholder('Message this channel').fill('Oi');
  await page.getByRole('button', { name: 'Send' }).click();
  await page.locator('.dm-row__body', { hasText: 'Oi' }).waitFor();

  const requested = [];
  page.on('request', (req) => {
    if (req.url().includes('/storage/img/profile/')) requested.push(req.url());
  });

  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Perfil' }).click();
  await page.waitForFunction(() => document.querySelector('#profile-username')?.value === 'ana');

  // A refused upload stays in the cropper and its text is shown above it.
  await page.route('**/api/me/avatar', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'Falha simulada.' }) }),
  );
  await page.locator('.photo__file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: picture });
  const cropper = page.getByRole('dialog', { name: 'Ajustar foto de perfil' });
  await cropper.waitFor();
  const save = cropper.getByRole('button', { name: 'Guardar' });
  await page.waitForFunction(
    () => [...document.querySelectorAll('.crop-dialog button')].some((b) => b.textContent.trim() === 'Guardar' && !b.disabled),
  );
  await save.click();
  await page.locator('.avatar-upload-notice', { hasText: 'Falha simulada.' }).waitFor();
  assert.equal(await cropper.isVisible(), true);
  await page.unroute('**/api/me/avatar');

  // The same crop goes up again and succeeds.
  await save.click();
  await cropper.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.avatar-upload-notice').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Remover foto' }).isVisible(), true);
  const [headerSrc] = await avatarSources(page.locator('.main-header'));
  const bust = new URL(headerSrc ?? 'http://x/', 'http://x').searchParams.get('t');
  assert.match(String(bust), /^\d{13}$/);

  // Back in the conversation every avatar on screen carries that bust, the friend's included.
  await page.getByRole('button', { name: 'Voltar' }).click();
  await page.locator('.friend-row', { hasText: 'bruno' }).click();
  await page.locator('.dm-row__body', { hasText: 'Oi' }).waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.user-avatar img')].every((img) => img.complete));
  const sources = await avatarSources(page);
  const ids = new Set(sources.map((src) => /profile\/(\d+)\.webp/.exec(src)?.[1]));
  assert.deepEqual([...ids].sort(), [String(ana.userId), String(bruno.userId)].sort());
  for (const src of sources) assert.ok(src.endsWith(`?t=${bust}`), src);
  for (const id of ids) assert.ok(requested.some((url) => url.includes(`/profile/${id}.webp?t=${bust}`)), `requested ${id}`);
  const stored = await fetch(`${stack.service.url}/storage/img/profile/${ana.userId}.webp`);
  assert.equal(stored.status, 200);
  assert.equal(stored.headers.get('content-type'), 'image/webp');
  assert.deepEqual(page.errors, []);
});
