// Accounts and sign-in steps shared by the browser tests.

export const REFRESH_TOKEN_KEY = 'vokara.auth.refreshToken.v1';

let counter = 0;
/** A fresh e-mail address for this run. */
export function uniqueEmail(prefix = 'user') {
  counter += 1;
  return `${prefix}-${process.pid}-${counter}@vokara.test`;
}

/**
 * Creates an account over the service's own sign-in calls (code, then
 * password and user name); answers {email, password, username, userId}.
 */
export async function createAccount(service, { email = uniqueEmail(), password = 'pass-1234-x', username } = {}) {
  await service.call('POST', '/auth/request-code', { email });
  const code = await service.lastCode(email);
  const verified = await service.call('POST', '/auth/verify-code', { email, code });
  if (verified.status !== 200) throw new Error(`verify-code: ${JSON.stringify(verified.body)}`);
  const { token, refreshToken, userId } = verified.body;
  const pw = await service.call('PATCH', '/api/me/password', { password }, token);
  if (pw.status !== 200) throw new Error(`set password: ${JSON.stringify(pw.body)}`);
  const name = username ?? email.split('@')[0].replace(/[^a-z0-9_]/gi, '_').slice(0, 32);
  const named = await service.call('PATCH', '/api/me', { username: name }, token);
  if (named.status !== 200) throw new Error(`set username: ${JSON.stringify(named.body)}`);
  await service.call('POST', '/auth/logout', { refreshToken });
  return { email, password, username: name, userId };
}

/** Signs in over REST and answers the access token. */
export async function accessTokenOf(service, { email, password }) {
  const { status, body } = await service.call('POST', '/auth/login-password', { email, password });
  if (status !== 200) throw new Error(`login-password: ${status} ${JSON.stringify(body)}`);
  return body.token;
}

/** The main shell is shown (the rail is its first piece). */
export async function waitForShell(page, timeout = 15000) {
  await page.locator('nav[aria-label="Navigation"]').waitFor({ state: 'visible', timeout });
}

/** The access screen is shown. */
export async function waitForAccessScreen(page, timeout = 15000) {
  await page.getByRole('heading', { name: 'Vokara Login' }).waitFor({ state: 'visible', timeout });
}

/** Opens the client and signs in on the password tab; waits for the shell. */
export async function signInWithPassword(page, webUrl, { email, password }) {
  await page.goto(webUrl);
  await waitForAccessScreen(page);
  await page.fill('#login-email', email);
  await page.fill('#login-password-value', password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await waitForShell(page);
}

/** The stored refresh token of a page without a host (web storage). */
export function storedRefreshToken(page) {
  return page.evaluate((key) => localStorage.getItem(key), REFRESH_TOKEN_KEY);
}

/** Signs out through the account menu and waits for the access screen. */
export async function signOutFromMenu(page) {
  await page.locator('button[aria-controls="account-menu-dropdown"]').click();
  await page.getByRole('menuitem', { name: 'Sair' }).click();
  await waitForAccessScreen(page);
}
