// Renewing a session with the stored refresh token, and the one rule that says what an answer of
// /auth/refresh means for the stored sign-in. The start-up restore and the shell's renewal both
// go by it: only the service's refusal forgets the token; without a verdict it is kept.
import { apiRoutes } from './apiRoutes';
import { boundedFetch } from './boundedFetch';

/** Bound on one renewal request; past it the renewal has no verdict. */
export const RENEWAL_TIMEOUT_MS = 15000;

/** Bound on one logout request. */
export const LOGOUT_TIMEOUT_MS = 5000;

/** Marks a success whose body could not be read as JSON. */
export const NOT_JSON = Symbol('not JSON');

/** What came back from /auth/refresh: nothing (no connection, time-out), or a status and a body. */
export type RenewalAnswer = null | { status: number; body: unknown };

export type RenewalVerdict =
  /** A fresh session: the answer carries a non-empty token and refresh token. */
  | { kind: 'renewed'; answer: Record<string, unknown> & { token: string; refreshToken: string } }
  /** The service turned the stored token down: forget it. */
  | { kind: 'refused' }
  /** No word on the token (unreachable, time-out, 408, 429, 5xx, a body that is not JSON): keep it. */
  | { kind: 'no-verdict' };

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function renewalVerdict(answer: RenewalAnswer): RenewalVerdict {
  if (answer === null) return { kind: 'no-verdict' };
  const { status, body } = answer;
  if (status >= 200 && status < 300) {
    // A proxy's page or a cut-off body is not the service speaking.
    if (!body || typeof body !== 'object' || Array.isArray(body)) return { kind: 'no-verdict' };
    const b = body as Record<string, unknown>;
    if (nonEmptyText(b.token) && nonEmptyText(b.refreshToken)) {
      return { kind: 'renewed', answer: b as Record<string, unknown> & { token: string; refreshToken: string } };
    }
    // The service answered in its own form and gave no session.
    return { kind: 'refused' };
  }
  const refused = status >= 400 && status < 500 && status !== 408 && status !== 429;
  return refused ? { kind: 'refused' } : { kind: 'no-verdict' };
}

/** Posts the refresh token to /auth/refresh (bounded) and gives the verdict on its answer. */
export async function requestRenewal(apiBase: string, refreshToken: string): Promise<RenewalVerdict> {
  const req = apiRoutes.refresh(refreshToken);
  let answer: RenewalAnswer = null;
  try {
    const res = await boundedFetch(`${apiBase}${req.path}`, { method: req.method, headers: req.headers, body: req.body }, RENEWAL_TIMEOUT_MS);
    let body: unknown = NOT_JSON;
    // The body of a refusal is not read.
    if (res.ok) body = await res.json().catch(() => NOT_JSON);
    answer = { status: res.status, body };
  } catch {
    answer = null;
  }
  return renewalVerdict(answer);
}

/** Posts a refresh token to /auth/logout (bounded); the answer is not read and a failure is ignored. */
export async function revokeRefreshToken(apiBase: string, refreshToken: string): Promise<void> {
  const req = apiRoutes.logout(refreshToken);
  try {
    await boundedFetch(`${apiBase}${req.path}`, { method: req.method, headers: req.headers, body: req.body }, LOGOUT_TIMEOUT_MS);
  } catch {
    // The logout's failure changes nothing.
  }
}
