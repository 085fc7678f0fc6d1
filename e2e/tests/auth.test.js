// Sign-in screens against the local chat service: password and code sign-in,
// restore across a reload, sign-out, renewal of an expired access token, and a
// refused password.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import {
  createAccount,
  signInWithPassword,
  signOutFromMenu,
  storedRefreshToken,
  uniqueEmail,
  waitForAccessScreen,
  waitForShell,
} from '../lib/accounts.js';
import { until } from '../lib/wait.js';

const shotsDir = process.env.VOKARA_E2E_SHOTS;
async function shot(page, name) {
  if (!shotsDir) return;
  await mkdir(shotsDir, { recursive: true });
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}


let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

describe('sign-in', () => {
  test('password sign-in shows the shell and stores the refresh token', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await page.goto(stack.webUrl);
    await waitForAccessScreen(page);
    await shot(page, 'access-login');
    await signInWithPassword(page, stack.webUrl, user);
    assert.ok(await storedRefreshToken(page));
    assert.equal(await page.locator('main.auth').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  test('a wrong password shows the service message and stays on the access screen', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await page.goto(stack.webUrl);
    await page.fill('#login-email', user.email);
    await page.fill('#login-password-value', 'not-the-password');
    await page.press('#login-password-value', 'Enter');
    const info = page.locator('p.info');
    await info.waitFor();
    assert.equal(await info.textContent(), 'Email ou password incorretos.');
    await shot(page, 'access-login-error');
    assert.equal(await page.inputValue('#login-password-value'), 'not-the-password');
    assert.equal(await storedRefreshToken(page), null);
  });

  test('a new account by e-mailed code: countdown, set password with user name, then the shell', async () => {
    const email = uniqueEmail('code');
    const page = await stack.newPage();
    await page.goto(stack.webUrl);
    await page.getByRole('tab', { name: 'Registro' }).click();
    await page.fill('#auth-code-email', email);
    await page.getByRole('button', { name: 'Solicitar login' }).click();
    const resend = page.getByRole('button', { name: /^Solicitar login \(\d+\)$/ });
    await resend.waitFor();
    assert.ok(await resend.isDisabled());
    const left = Number(/\((\d+)\)/.exec(await resend.textContent())[1]);
    assert.ok(left <= 20 && left >= 15, `countdown at ${left}`);
    await shot(page, 'access-register-code');

    await page.fill('#auth-code-value', await stack.service.lastCode(email));
    await page.getByRole('button', { name: 'Criar conta' }).click();
    await page.getByRole('heading', { name: 'Quase lá' }).waitFor();
    await page.fill('#setup-username', 'codeuser');
    await page.fill('#setup-password', '12345');
    assert.ok(await page.getByRole('button', { name: 'Continuar' }).isDisabled());
    await page.press('#setup-password', 'Enter');
    assert.equal(await page.locator('p.info').textContent(), 'A password deve ter pelo menos 6 caracteres.');
    await shot(page, 'set-password');
    await page.fill('#setup-password', 'new-pass-123');
    await page.getByRole('button', { name: 'Continuar' }).click();
    await waitForShell(page);

    const login = await stack.service.call('POST', '/auth/login-password', { email, password: 'new-pass-123' });
    assert.equal(login.status, 200);
    assert.equal(login.body.username, 'codeuser');
  });

  test('an existing account recovers by code and sees the set-password screen without a name field', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await page.goto(stack.webUrl);
    await page.fill('#login-email', user.email);
    await page.getByRole('button', { name: 'Esqueceu a senha?' }).click();
    assert.equal(await page.inputValue('#auth-code-email'), user.email);
    await page.getByRole('button', { name: 'Solicitar login' }).click();
    // The code field appears once the service has sent the new code.
    await page.locator('#auth-code-value').waitFor();
    await page.fill('#auth-code-value', await stack.service.lastCode(user.email));
    await page.getByRole('button', { name: 'Recuperar acesso' }).click();
    await page.getByRole('heading', { name: 'Define a tua password' }).waitFor();
    assert.equal(await page.locator('#setup-username').count(), 0);
  });
});

describe('session', () => {
  test('stays signed in across a reload through the stored refresh token', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await signInWithPassword(page, stack.webUrl, user);
    const before = await storedRefreshToken(page);
    await stack.service.clearRequests();
    await page.reload();
    await waitForShell(page);
    const refreshes = await stack.service.requests({ method: 'POST', path: '/auth/refresh' });
    assert.deepEqual(refreshes.map((r) => r.status), [200]);
    const afterReload = await until('the renewed sign-in stored', () => storedRefreshToken(page));
    assert.notEqual(afterReload, before, 'the refresh token rotates');
  });

  test('sign-out posts the logout, forgets the token, and the service refuses it afterwards', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await signInWithPassword(page, stack.webUrl, user);
    const token = await storedRefreshToken(page);
    await stack.service.clearRequests();
    await signOutFromMenu(page);
    const logouts = await stack.service.requests({ method: 'POST', path: '/auth/logout' });
    assert.deepEqual(logouts.map((r) => r.status), [200]);
    assert.equal(await storedRefreshToken(page), null);
    assert.equal((await stack.service.call('POST', '/auth/refresh', { refreshToken: token })).status, 401);
    await page.reload();
    await waitForAccessScreen(page);
  });

  test('an expired access token is renewed and the calls go through', async () => {
    const user = await createAccount(stack.service);
    const page = await stack.newPage();
    await signInWithPassword(page, stack.webUrl, user);
    const before = await storedRefreshToken(page);
    await stack.service.clearRequests();
    await stack.service.expireTokens({ email: user.email });
    // Opening the profile loads /api/me through the service client.
    await page.locator('button[aria-controls="account-menu-dropdown"]').click();
    await page.getByRole('menuitem', { name: 'Perfil' }).click();
    // The expired token is renewed once (by the first REST call it refuses, or by
    // the realtime connection), and every refused call is answered when sent again.
    const isRefresh = (r) => r.path === '/auth/refresh';
    const seen = await until('/api/me answered after the renewal', async () => {
      const reqs = await stack.service.requests();
      const renewal = reqs.find(isRefresh);
      return renewal && reqs.some((r) => r.method === 'GET' && r.path === '/api/me' && r.status === 200 && r.seq > renewal.seq)
        ? reqs
        : null;
    }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify({ requests: await stack.service.requests(), errors: page.errors })}`);
    });
    const renewals = seen.filter(isRefresh);
    // One renewal serves every call that meets the expiry while it runs; a call whose
    // refusal arrives after it ended may start a second one, which must succeed too.
    assert.ok(renewals.length >= 1 && renewals.every((r) => r.status === 200), JSON.stringify(renewals));
    for (const refused of seen.filter((r) => r.status === 401)) {
      const retry = seen.find((r) => r.seq > refused.seq && r.method === refused.method && r.path === refused.path);
      assert.equal(retry?.status, 200, `${refused.method} ${refused.path} answered when sent again`);
      assert.ok(renewals[0].seq < retry.seq, 'the retry follows the renewal');
    }
    await waitForShell(page);
    const rotated = await storedRefreshToken(page);
    assert.ok(rotated && rotated !== before);
    assert.equal(await page.locator('main.auth').count(), 0);
  });
});
