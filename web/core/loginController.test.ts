import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLoginController, LOGIN_TEXTS } from './loginController';
import { renewalCases } from './testing/renewalCases';
import { LOGOUT_TIMEOUT_MS, RENEWAL_TIMEOUT_MS } from './renewal';
import { SERVICE_CALL_TIMEOUT_MS } from './boundedFetch';
import { clearRefreshToken, readRefreshToken, writeRefreshToken } from './refreshTokenStore';
import { useSession } from './session';
import { deferred, installFakeFetch, jsonResponse, textResponse, type FakeAnswer, type RecordedCall } from './testing/fakeFetch';

const BASE = 'http://svc.test';
const session = useSession();
const auth = (over: Record<string, unknown> = {}) => ({
  token: 'acc',
  refreshToken: 'ref',
  email: 'ana@example.org',
  userId: 7,
  username: ' ana ',
  avatarUrl: '/a.webp',
  needsUsername: false,
  ...over,
});

function setup(handler: (call: RecordedCall) => FakeAnswer) {
  const fake = installFakeFetch(handler);
  const login = createLoginController({ apiBase: BASE });
  return { fake, login };
}

beforeEach(() => {
  clearRefreshToken();
  session.clearSession();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('password login', () => {
  it('fills the session, stores the refresh token and signs in', async () => {
    const { fake, login } = setup(() => jsonResponse(200, auth()));
    login.loginEmail.value = 'ana@example.org';
    login.loginPassword.value = 'pw';
    await login.loginWithPassword();
    expect(fake.calls[0]).toMatchObject({
      url: `${BASE}/auth/login-password`,
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: { email: 'ana@example.org', password: 'pw' },
    });
    expect(fake.calls[0].headers.Authorization).toBeUndefined();
    expect(login.signedIn.value).toBe(true);
    expect(login.loginPassword.value).toBe('');
    expect(readRefreshToken()).toBe('ref');
    expect({ e: session.email, u: session.username, id: session.userId, t: session.authToken }).toEqual({
      e: 'ana@example.org',
      u: 'ana',
      id: 7,
      t: 'acc',
    });
  });

  it('asks for a user name when the account has none', async () => {
    const { login } = setup(() => jsonResponse(200, auth({ needsUsername: true, username: '' })));
    await login.loginWithPassword();
    expect([login.signedIn.value, login.showChooseUsername.value]).toEqual([false, true]);
  });

  it.each([
    ['a service message', jsonResponse(401, { message: 'Credenciais inválidas.' }), 'Credenciais inválidas.'],
    ['no message', jsonResponse(500, {}), 'Não foi possível entrar.'],
    ['no refresh token', jsonResponse(200, { token: 'acc' }), 'Resposta de login inválida.'],
    ['no token', jsonResponse(200, { refreshToken: 'r' }), 'Resposta de login inválida.'],
    ['a network failure', 'network-error' as const, 'Não foi possível entrar.'],
    ['a 502 page in HTML', textResponse(502, '<html>Bad Gateway</html>'), 'Não foi possível entrar.'],
    ['a cut-off JSON body', textResponse(200, '{"token":"acc","refr'), 'Não foi possível entrar.'],
  ])('shows one text for %s and keeps the session untouched', async (_, answer, text) => {
    const { login } = setup(() => answer);
    login.loginPassword.value = 'pw';
    await login.loginWithPassword();
    expect(login.authError.value).toBe(text);
    expect(login.loginPassword.value).toBe('pw');
    expect(login.authBusy.value).toBe(false);
    expect(session.authToken).toBe('');
    expect(readRefreshToken()).toBe('');
  });

  it('a login that never answers ends with the fallback text and frees the button', async () => {
    vi.useFakeTimers();
    const { login } = setup(() => 'never');
    const pending = login.loginWithPassword();
    expect(login.authBusy.value).toBe(true);
    await vi.advanceTimersByTimeAsync(SERVICE_CALL_TIMEOUT_MS);
    await pending;
    expect([login.authBusy.value, login.authError.value]).toEqual([false, 'Não foi possível entrar.']);
  });
});

describe('e-mailed code', () => {
  it('counts 20 s down after a request, and tab switches stop it', async () => {
    vi.useFakeTimers();
    const { fake, login } = setup(() => jsonResponse(200, { ok: true }));
    login.switchAuthMode('register');
    login.loginEmail.value = 'ana@example.org';
    await login.requestLoginCode();
    expect(fake.calls[0]).toMatchObject({ path: '/auth/request-code', body: { email: 'ana@example.org' } });
    expect([login.codeRequested.value, login.resendSeconds.value]).toEqual([true, 20]);
    vi.advanceTimersByTime(19000);
    expect(login.resendSeconds.value).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(login.resendSeconds.value).toBe(0);
    await login.requestLoginCode();
    vi.advanceTimersByTime(3000);
    login.switchAuthMode('recover');
    expect([login.codeRequested.value, login.resendSeconds.value, login.loginEmail.value]).toEqual([false, 0, 'ana@example.org']);
  });

  it('a failed request starts no countdown', async () => {
    const { login } = setup(() => jsonResponse(429, {}));
    login.switchAuthMode('register');
    await login.requestLoginCode();
    expect([login.authError.value, login.resendSeconds.value, login.codeRequested.value]).toEqual(['Could not request code.', 0, false]);
  });

  it.each([false, true])('a verified code leads to the set-password screen (needsUsername %s)', async (needs) => {
    const { fake, login } = setup(() => jsonResponse(200, auth({ needsUsername: needs })));
    login.switchAuthMode('recover');
    login.loginEmail.value = 'ana@example.org';
    login.loginCode.value = '123456';
    await login.verifyLoginCode();
    expect(fake.calls[0]).toMatchObject({ path: '/auth/verify-code', body: { email: 'ana@example.org', code: '123456' } });
    expect([login.showSetPassword.value, login.setupNeedsUsername.value, login.signedIn.value]).toEqual([true, needs, false]);
    expect([login.loginCode.value, login.codeRequested.value]).toEqual(['', false]);
    expect(readRefreshToken()).toBe('ref');
  });

  it.each([
    [jsonResponse(400, { message: 'Código errado' }), 'Código errado'],
    [jsonResponse(400, {}), 'Could not verify code.'],
    [jsonResponse(200, { refreshToken: 'r' }), 'No token returned.'],
    [jsonResponse(200, { token: 't' }), 'No refresh token returned.'],
  ])('a refused code shows its text', async (answer, text) => {
    const { login } = setup(() => answer);
    login.loginCode.value = '111';
    await login.verifyLoginCode();
    expect([login.authError.value, login.loginCode.value, login.showSetPassword.value]).toEqual([text, '111', false]);
  });
});

describe('set password and choose user name', () => {
  async function verified(needs: boolean, handler: (call: RecordedCall) => FakeAnswer) {
    const ctx = setup((call) => (call.path === '/auth/verify-code' ? jsonResponse(200, auth({ needsUsername: needs })) : handler(call)));
    ctx.login.loginCode.value = '1';
    await ctx.login.verifyLoginCode();
    return ctx;
  }

  it.each([
    { needs: false, password: '12345', name: '', text: 'A password deve ter pelo menos 6 caracteres.' },
    { needs: true, password: '123456', name: ' x ', text: 'Indica um nome com pelo menos 2 caracteres.' },
  ])('refuses locally: $text', async ({ needs, password, name, text }) => {
    const { fake, login } = await verified(needs, () => jsonResponse(200, {}));
    login.loginPassword.value = password;
    login.newUsername.value = name;
    await login.submitNewPassword();
    expect(login.authError.value).toBe(text);
    expect(fake.calls).toHaveLength(1);
  });

  it('sets the password, then the name, with the bearer token', async () => {
    const { fake, login } = await verified(true, (call) =>
      call.path === '/api/me' ? jsonResponse(200, { username: 'Ana', avatar_url: null }) : jsonResponse(200, {}),
    );
    login.loginPassword.value = 'secret1';
    login.newUsername.value = '  Ana ';
    await login.submitNewPassword();
    expect(fake.calls.slice(1).map((c) => [c.method, c.path, c.body, c.headers.Authorization])).toEqual([
      ['PATCH', '/api/me/password', { password: 'secret1' }, 'Bearer acc'],
      ['PATCH', '/api/me', { username: 'Ana' }, 'Bearer acc'],
    ]);
    expect(login.signedIn.value).toBe(true);
    expect(session.username).toBe('Ana');
    expect(session.avatarUrl).toBe('/a.webp');
  });

  it('a failed name after a saved password keeps the screen; the next try sends both again', async () => {
    let nameAnswers = [jsonResponse(409, { message: 'Nome em uso' }), jsonResponse(200, { username: 'Bia' })];
    const { fake, login } = await verified(true, (call) =>
      call.path === '/api/me' ? nameAnswers.shift()! : jsonResponse(200, {}),
    );
    login.loginPassword.value = 'secret1';
    login.newUsername.value = 'Bia';
    await login.submitNewPassword();
    expect([login.authError.value, login.showSetPassword.value, login.loginPassword.value]).toEqual(['Nome em uso', true, 'secret1']);
    await login.submitNewPassword();
    expect(fake.calls.slice(1).map((c) => c.path)).toEqual(['/api/me/password', '/api/me', '/api/me/password', '/api/me']);
    expect(login.signedIn.value).toBe(true);
    nameAnswers = [];
  });

  it('choose-username saves the trimmed name', async () => {
    const { fake, login } = setup((call) =>
      call.path === '/auth/login-password' ? jsonResponse(200, auth({ needsUsername: true })) : jsonResponse(200, { username: 'rui', avatar_url: '/r' }),
    );
    await login.loginWithPassword();
    login.newUsername.value = ' r ';
    await login.submitUsername();
    expect(login.authError.value).toBe('Indica um nome com pelo menos 2 caracteres.');
    login.newUsername.value = ' rui ';
    await login.submitUsername();
    expect(fake.calls[1].body).toEqual({ username: 'rui' });
    expect([login.signedIn.value, login.showChooseUsername.value, session.avatarUrl]).toEqual([true, false, '/r']);
  });
});

describe('restoreSession', () => {
  it('does nothing without a stored token', async () => {
    const { fake, login } = setup(() => jsonResponse(200, auth()));
    await login.restoreSession();
    expect(fake.calls).toHaveLength(0);
    expect(login.signedIn.value).toBe(false);
  });

  it('renews a stored session and signs in', async () => {
    writeRefreshToken('stored');
    const { fake, login } = setup(() => jsonResponse(200, auth({ refreshToken: 'rotated' })));
    await login.restoreSession();
    expect(fake.calls[0]).toMatchObject({ path: '/auth/refresh', body: { refreshToken: 'stored' } });
    expect([login.signedIn.value, readRefreshToken(), session.authToken]).toEqual([true, 'rotated', 'acc']);
  });

  // Only the service's refusal forgets the token; without a verdict it is kept for the next
  // start and the access screen says, in one line, that the service could not be reached.
  it.each(renewalCases)('a restore answered with $name: $verdict', async ({ answer, verdict }) => {
    vi.useFakeTimers();
    writeRefreshToken('stored');
    const { fake, login } = setup(() => answer());
    const restoring = login.restoreSession();
    await vi.advanceTimersByTimeAsync(RENEWAL_TIMEOUT_MS);
    await restoring;
    expect(fake.calls).toHaveLength(1);
    expect(login.authError.value).toBe('');
    if (verdict === 'renewed') {
      expect([login.signedIn.value, readRefreshToken(), session.authToken, login.restoreNotice.value]).toEqual([true, 'refresh-1', 'access-1', '']);
    } else {
      expect([login.signedIn.value, login.showChooseUsername.value, session.authToken]).toEqual([false, false, '']);
      expect(readRefreshToken()).toBe(verdict === 'refused' ? '' : 'stored');
      expect(login.restoreNotice.value).toBe(verdict === 'refused' ? '' : LOGIN_TEXTS.serviceUnreachable);
    }
  });

  it('after an offline start the next start renews with the kept token', async () => {
    writeRefreshToken('stored');
    let online = false;
    const { fake, login } = setup(() => (online ? jsonResponse(200, auth({ refreshToken: 'rotated' })) : 'network-error'));
    await login.restoreSession();
    expect(login.signedIn.value).toBe(false);
    online = true;
    const nextStart = createLoginController({ apiBase: BASE });
    await nextStart.restoreSession();
    expect(fake.calls.map((c) => c.body)).toEqual([{ refreshToken: 'stored' }, { refreshToken: 'stored' }]);
    expect([readRefreshToken(), session.authToken, nextStart.signedIn.value]).toEqual(['rotated', 'acc', true]);
  });

  it('never undoes a manual sign-in that began while it ran, and revokes its own rotated token', async () => {
    writeRefreshToken('stored');
    const gate = deferred<Response>();
    const { fake, login } = setup((call) => {
      if (call.path === '/auth/refresh') return gate.promise;
      if (call.path === '/auth/login-password') return jsonResponse(200, auth({ token: 'manual', refreshToken: 'manual-ref', userId: 9 }));
      return jsonResponse(200, {});
    });
    const restoring = login.restoreSession();
    await login.loginWithPassword();
    gate.resolve(jsonResponse(200, auth({ token: 'restored', refreshToken: 'restored-ref', userId: 7 })));
    await restoring;
    expect([session.authToken, session.userId, readRefreshToken(), login.signedIn.value]).toEqual(['manual', 9, 'manual-ref', true]);
    await vi.waitFor(() => expect(fake.callsTo('/auth/logout')).toHaveLength(1));
    expect(fake.callsTo('/auth/logout')[0].body).toEqual({ refreshToken: 'restored-ref' });
  });

  it('a manual sign-in that fails while the restore waits leaves the restore to sign in', async () => {
    writeRefreshToken('stored');
    const gate = deferred<Response>();
    const { fake, login } = setup((call) =>
      call.path === '/auth/refresh' ? gate.promise : jsonResponse(401, { message: 'Credenciais inválidas.' }),
    );
    const restoring = login.restoreSession();
    login.loginPassword.value = 'wrong';
    await login.loginWithPassword();
    expect(login.authError.value).toBe('Credenciais inválidas.');
    gate.resolve(jsonResponse(200, auth({ token: 'restored', refreshToken: 'restored-ref' })));
    await restoring;
    expect([login.signedIn.value, session.authToken, readRefreshToken()]).toEqual([true, 'restored', 'restored-ref']);
    expect(fake.callsTo('/auth/logout')).toHaveLength(0);
  });

  it('the unreachable-service line goes once somebody signs in, and does not come back', async () => {
    writeRefreshToken('stored');
    const { login } = setup((call) => (call.path === '/auth/refresh' ? 'network-error' : jsonResponse(200, auth())));
    await login.restoreSession();
    expect(login.restoreNotice.value).toBe(LOGIN_TEXTS.serviceUnreachable);
    await login.loginWithPassword();
    expect(login.restoreNotice.value).toBe('');
    await login.signOut();
    expect(login.restoreNotice.value).toBe('');
  });

  it('a refused restore overtaken by a manual sign-in leaves its token alone', async () => {
    writeRefreshToken('stored');
    const gate = deferred<Response>();
    const { login } = setup((call) =>
      call.path === '/auth/refresh' ? gate.promise : jsonResponse(200, auth({ refreshToken: 'manual-ref' })),
    );
    const restoring = login.restoreSession();
    await login.loginWithPassword();
    gate.resolve(jsonResponse(401, {}));
    await restoring;
    expect(readRefreshToken()).toBe('manual-ref');
  });
});

describe('signOut and account-sync', () => {
  it('posts the stored token to /auth/logout, forgets it and resets the screens', async () => {
    const { fake, login } = setup(() => jsonResponse(200, auth()));
    login.loginEmail.value = 'ana@example.org';
    await login.loginWithPassword();
    login.switchAuthMode('register');
    await login.signOut();
    expect(fake.callsTo('/auth/logout')[0]).toMatchObject({ method: 'POST', body: { refreshToken: 'ref' } });
    expect(fake.callsTo('/auth/logout')[0].headers.Authorization).toBeUndefined();
    expect([readRefreshToken(), session.authToken, session.userId]).toEqual(['', '', undefined]);
    expect([login.signedIn.value, login.authMode.value, login.loginEmail.value]).toEqual([false, 'login', 'ana@example.org']);
  });

  it('two sign-outs while the logout is pending post the same token twice and end alike', async () => {
    writeRefreshToken('ref');
    const gate = deferred<Response>();
    const { fake, login } = setup(() => gate.promise);
    const a = login.signOut();
    const b = login.signOut();
    gate.resolve(jsonResponse(200, {}));
    await Promise.all([a, b]);
    expect(fake.callsTo('/auth/logout').map((c) => c.body)).toEqual([{ refreshToken: 'ref' }, { refreshToken: 'ref' }]);
    expect(readRefreshToken()).toBe('');
  });

  it('a sign-out whose logout answers after the next sign-in leaves that sign-in alone', async () => {
    const late = deferred<Response>();
    let logouts = 0;
    const { fake, login } = setup((call) => {
      if (call.path === '/auth/logout') return ++logouts === 2 ? late.promise : jsonResponse(200, {});
      return jsonResponse(200, logouts === 0 ? auth() : auth({ token: 'new-acc', refreshToken: 'new-ref' }));
    });
    await login.loginWithPassword();
    const first = login.signOut();
    const second = login.signOut();
    await first;
    expect(login.signedIn.value).toBe(false);
    await login.loginWithPassword();
    expect([login.signedIn.value, session.authToken, readRefreshToken()]).toEqual([true, 'new-acc', 'new-ref']);
    late.resolve(jsonResponse(200, {}));
    await second;
    expect([login.signedIn.value, session.authToken, readRefreshToken()]).toEqual([true, 'new-acc', 'new-ref']);
    expect(fake.callsTo('/auth/logout').map((c) => c.body)).toEqual([{ refreshToken: 'ref' }, { refreshToken: 'ref' }]);
  });

  it('without a stored token sends nothing; a logout that never answers is bounded', async () => {
    vi.useFakeTimers();
    const { fake, login } = setup(() => 'never');
    await login.signOut();
    expect(fake.calls).toHaveLength(0);
    writeRefreshToken('ref');
    const done = login.signOut();
    await vi.advanceTimersByTimeAsync(LOGOUT_TIMEOUT_MS);
    await done;
    expect(readRefreshToken()).toBe('');
  });

  it.each([
    [{ token: 'n', refreshToken: ' r2 ', username: 'z' }, 'r2', 'z'],
    [{ username: 'z' }, 'old', 'z'],
    [undefined, 'old', 'ana'],
  ])('applyAccountSync(%j)', (payload, stored, username) => {
    session.setSession({ username: 'ana', token: 't' });
    writeRefreshToken('old');
    createLoginController({ apiBase: BASE }).applyAccountSync(payload);
    expect([readRefreshToken(), session.username]).toEqual([stored, username]);
  });
});
