// State and operations of the sign-in screens: password and e-mailed-code
// sign-in, the set-password and choose-username steps, the silent restore at
// start, the account-sync handler and sign-out.
import { ref } from 'vue';
import type { AccountSyncPayload } from './apiTypes';
import { apiRoutes, type ApiRequest } from './apiRoutes';
import { errorText, messageOf, ShownError } from './apiErrors';
import { boundedFetch, type ServiceAnswer } from './boundedFetch';
import { clearRefreshToken, readRefreshToken, writeRefreshToken } from './refreshTokenStore';
import { requestRenewal, revokeRefreshToken } from './renewal';
import { endSignInEpoch, sessionSetCount, signInEpoch, useSession } from './session';

export type AuthMode = 'login' | 'register' | 'recover';

export const RESEND_SECONDS = 20;
export const MIN_PASSWORD_LENGTH = 6;
export const MIN_USERNAME_LENGTH = 2;

export const LOGIN_TEXTS = {
  loginFailed: 'Não foi possível entrar.',
  loginInvalid: 'Resposta de login inválida.',
  requestCodeFailed: 'Could not request code.',
  verifyFailed: 'Could not verify code.',
  noToken: 'No token returned.',
  noRefreshToken: 'No refresh token returned.',
  passwordTooShort: 'A password deve ter pelo menos 6 caracteres.',
  usernameTooShort: 'Indica um nome com pelo menos 2 caracteres.',
  setPasswordFailed: 'Não foi possível definir a password.',
  saveNameFailed: 'Não foi possível guardar o nome.',
  serviceUnreachable: 'Não foi possível contactar o serviço; a tua sessão continua guardada.',
} as const;

type Body = Record<string, unknown>;

const asText = (v: unknown): string => (typeof v === 'string' ? v : '');

export function createLoginController(options: { apiBase: string }) {
  const { apiBase } = options;
  const session = useSession();

  const loginEmail = ref('');
  const loginPassword = ref('');
  const loginCode = ref('');
  const authMode = ref<AuthMode>('login');
  const signedIn = ref(false);
  const showSetPassword = ref(false);
  const showChooseUsername = ref(false);
  const setupNeedsUsername = ref(false);
  const newUsername = ref('');
  const authBusy = ref(false);
  const authError = ref('');
  const codeRequested = ref(false);
  const resendSeconds = ref(0);
  /** The access screen's line after a start whose restore could not reach the service. */
  const restoreNotice = ref('');
  let resendTimer: ReturnType<typeof setInterval> | null = null;

  /**
   * Sends one sign-in call (bounded) and reads its body as JSON before the status; no answer,
   * or a body that is not JSON, fails with the operation's fallback text.
   */
  async function call(req: ApiRequest, fallback: string, token?: string): Promise<{ res: ServiceAnswer; body: Body }> {
    const headers: Record<string, string> = { ...(req.headers ?? {}) };
    if (token !== undefined) headers.Authorization = `Bearer ${token}`;
    try {
      const res = await boundedFetch(`${apiBase}${req.path}`, { method: req.method, headers, body: req.body });
      const parsed: unknown = await res.json();
      return { res, body: parsed && typeof parsed === 'object' ? (parsed as Body) : {} };
    } catch (err) {
      throw new ShownError(fallback, { cause: err });
    }
  }

  function stopResendCountdown(): void {
    if (resendTimer !== null) clearInterval(resendTimer);
    resendTimer = null;
    resendSeconds.value = 0;
  }

  function startResendCountdown(seconds = RESEND_SECONDS): void {
    stopResendCountdown();
    resendSeconds.value = seconds;
    resendTimer = setInterval(() => {
      resendSeconds.value -= 1;
      if (resendSeconds.value <= 0) stopResendCountdown();
    }, 1000);
  }

  function switchAuthMode(mode: AuthMode): void {
    if (mode === authMode.value) return;
    authMode.value = mode;
    authError.value = '';
    loginCode.value = '';
    loginPassword.value = '';
    codeRequested.value = false;
    stopResendCountdown();
  }

  function fillSession(answer: Body, fallbackEmail: string): void {
    restoreNotice.value = '';
    session.setSession({
      email: typeof answer.email === 'string' && answer.email ? answer.email : fallbackEmail,
      userId: answer.userId,
      token: answer.token,
      username: asText(answer.username).trim(),
      avatarUrl: asText(answer.avatarUrl),
    });
    writeRefreshToken(answer.refreshToken);
  }

  function showAfterSignIn(needsUsername: boolean): void {
    if (needsUsername) {
      showChooseUsername.value = true;
      newUsername.value = '';
      signedIn.value = false;
    } else {
      showChooseUsername.value = false;
      signedIn.value = true;
    }
  }

  function applyLogin(answer: Body): void {
    fillSession(answer, loginEmail.value);
    showAfterSignIn(answer.needsUsername === true);
  }

  function applyVerifiedCode(answer: Body): void {
    fillSession(answer, loginEmail.value);
    setupNeedsUsername.value = answer.needsUsername === true;
    newUsername.value = '';
    showChooseUsername.value = false;
    signedIn.value = false;
    showSetPassword.value = true;
  }

  async function loginWithPassword(): Promise<void> {
    authBusy.value = true;
    authError.value = '';
    signedIn.value = false;
    try {
      const { res, body } = await call(apiRoutes.loginPassword(loginEmail.value, loginPassword.value), LOGIN_TEXTS.loginFailed);
      if (!res.ok) throw new Error(messageOf(body, LOGIN_TEXTS.loginFailed));
      if (!body.token || !body.refreshToken) throw new Error(LOGIN_TEXTS.loginInvalid);
      applyLogin(body);
      authError.value = '';
      loginPassword.value = '';
    } catch (err) {
      authError.value = errorText(err);
    } finally {
      authBusy.value = false;
    }
  }

  async function requestLoginCode(): Promise<void> {
    authBusy.value = true;
    authError.value = '';
    signedIn.value = false;
    try {
      const { res, body } = await call(apiRoutes.requestCode(loginEmail.value), LOGIN_TEXTS.requestCodeFailed);
      if (!res.ok) throw new Error(messageOf(body, LOGIN_TEXTS.requestCodeFailed));
      authError.value = '';
      codeRequested.value = true;
      startResendCountdown(RESEND_SECONDS);
    } catch (err) {
      authError.value = errorText(err);
    } finally {
      authBusy.value = false;
    }
  }

  async function verifyLoginCode(): Promise<void> {
    authBusy.value = true;
    authError.value = '';
    signedIn.value = false;
    try {
      const { res, body } = await call(apiRoutes.verifyCode(loginEmail.value, loginCode.value), LOGIN_TEXTS.verifyFailed);
      if (!res.ok) throw new Error(messageOf(body, LOGIN_TEXTS.verifyFailed));
      if (!body.token) throw new Error(LOGIN_TEXTS.noToken);
      if (!body.refreshToken) throw new Error(LOGIN_TEXTS.noRefreshToken);
      applyVerifiedCode(body);
      authError.value = '';
      loginCode.value = '';
      codeRequested.value = false;
      stopResendCountdown();
    } catch (err) {
      authError.value = errorText(err);
    } finally {
      authBusy.value = false;
    }
  }

  async function saveUsername(name: string): Promise<void> {
    const { res, body } = await call(apiRoutes.updateMe(name), LOGIN_TEXTS.saveNameFailed, session.authToken);
    if (!res.ok) throw new Error(messageOf(body, LOGIN_TEXTS.saveNameFailed));
    const patch: Record<string, unknown> = { username: typeof body.username === 'string' ? body.username : name };
    if (body.avatar_url !== undefined && body.avatar_url !== null) patch.avatarUrl = String(body.avatar_url);
    session.patchSession(patch);
  }

  async function submitNewPassword(): Promise<void> {
    const password = loginPassword.value;
    if (password.length < MIN_PASSWORD_LENGTH) {
      authError.value = LOGIN_TEXTS.passwordTooShort;
      return;
    }
    const name = newUsername.value.trim();
    if (setupNeedsUsername.value && name.length < MIN_USERNAME_LENGTH) {
      authError.value = LOGIN_TEXTS.usernameTooShort;
      return;
    }
    authBusy.value = true;
    authError.value = '';
    try {
      const { res, body } = await call(apiRoutes.setPassword(password), LOGIN_TEXTS.setPasswordFailed, session.authToken);
      if (!res.ok) throw new Error(messageOf(body, LOGIN_TEXTS.setPasswordFailed));
      if (setupNeedsUsername.value) await saveUsername(name);
      loginPassword.value = '';
      newUsername.value = '';
      showSetPassword.value = false;
      setupNeedsUsername.value = false;
      signedIn.value = true;
    } catch (err) {
      authError.value = errorText(err);
    } finally {
      authBusy.value = false;
    }
  }

  async function submitUsername(): Promise<void> {
    const name = newUsername.value.trim();
    if (name.length < MIN_USERNAME_LENGTH) {
      authError.value = LOGIN_TEXTS.usernameTooShort;
      return;
    }
    authBusy.value = true;
    authError.value = '';
    try {
      await saveUsername(name);
      showChooseUsername.value = false;
      signedIn.value = true;
      newUsername.value = '';
    } catch (err) {
      authError.value = errorText(err);
    } finally {
      authBusy.value = false;
    }
  }

  /**
   * Renews a stored session at start; silent, and never overrides a sign-in that succeeded
   * meanwhile (a manual sign-in that failed leaves the restore to finish).
   */
  async function restoreSession(): Promise<void> {
    const stored = readRefreshToken();
    if (!stored) return;
    const startEpoch = signInEpoch();
    const verdict = await requestRenewal(apiBase, stored);
    if (signInEpoch() !== startEpoch) {
      // The service already rotated the stored token; the new one is not kept, so revoke it.
      if (verdict.kind === 'renewed') void revokeRefreshToken(apiBase, verdict.answer.refreshToken);
      return;
    }
    if (verdict.kind === 'no-verdict') {
      // The stored token stays for the next start; the access screen says why nobody is signed in.
      restoreNotice.value = LOGIN_TEXTS.serviceUnreachable;
      return;
    }
    if (verdict.kind === 'refused') {
      clearRefreshToken();
      return;
    }
    const answer = verdict.answer;
    writeRefreshToken(answer.refreshToken);
    session.setSession({
      email: asText(answer.email),
      userId: answer.userId,
      token: answer.token,
      username: asText(answer.username).trim(),
      avatarUrl: asText(answer.avatarUrl),
    });
    restoreNotice.value = '';
    showAfterSignIn(answer.needsUsername === true);
  }

  function applyAccountSync(payload?: AccountSyncPayload | null): void {
    const p = payload ?? {};
    session.patchSession(p as Record<string, unknown>);
    if (typeof p.refreshToken === 'string') writeRefreshToken(p.refreshToken);
  }

  async function signOut(): Promise<void> {
    // From here on, renewals of the ending sign-in store nothing.
    endSignInEpoch();
    const sessionAtStart = sessionSetCount();
    const stored = readRefreshToken();
    if (stored) await revokeRefreshToken(apiBase, stored);
    // A sign-in made while the logout was pending is not this sign-out's to end.
    if (sessionSetCount() !== sessionAtStart) return;
    restoreNotice.value = '';
    clearRefreshToken();
    session.clearSession();
    signedIn.value = false;
    showChooseUsername.value = false;
    showSetPassword.value = false;
    setupNeedsUsername.value = false;
    codeRequested.value = false;
    newUsername.value = '';
    authError.value = '';
    loginCode.value = '';
    loginPassword.value = '';
    stopResendCountdown();
    authMode.value = 'login';
  }

  return {
    loginEmail,
    loginPassword,
    loginCode,
    authMode,
    signedIn,
    showSetPassword,
    showChooseUsername,
    setupNeedsUsername,
    newUsername,
    authBusy,
    authError,
    codeRequested,
    resendSeconds,
    restoreNotice,
    startResendCountdown,
    stopResendCountdown,
    switchAuthMode,
    loginWithPassword,
    requestLoginCode,
    verifyLoginCode,
    submitNewPassword,
    submitUsername,
    restoreSession,
    applyAccountSync,
    signOut,
  };
}

export type LoginController = ReturnType<typeof createLoginController>;
