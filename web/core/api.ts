// The service client of the signed-in shell: every authenticated call goes
// through authFetch, which renews the access token once on a 401. One renewal
// serves every caller that meets a 401 while it runs.
import type { Ref } from 'vue';
import type { AccountSyncPayload, AuthResponse, Server } from './apiTypes';
import { UNAUTHORIZED } from './apiErrors';
import { toId } from './ids';
import { apiRoutes, type ApiRequest, type ApiRoutes, type RouteName } from './apiRoutes';
import { clearRefreshToken, readRefreshToken, writeRefreshToken } from './refreshTokenStore';
import { signInEpoch, useSession } from './session';

/** Bound on one renewal request; past it the renewal counts as a network failure. */
export const RENEWAL_TIMEOUT_MS = 15000;
/** Bound on the logout request of a sign-out. */
export const LOGOUT_TIMEOUT_MS = 5000;

export interface ApiEmit {
  (event: 'sign-out'): void;
  (event: 'account-sync', payload: AccountSyncPayload): void;
}

export interface ApiClientOptions {
  apiBase: string;
  emit: ApiEmit;
  servers: Ref<Server[]>;
}

export interface AuthFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

export interface ApiClient {
  authFetch(path: string, init?: AuthFetchInit): Promise<Response>;
  patchServerInList(serverId: number, patch: Partial<Server>): void;
}

/**
 * Runs work with an abort signal that fires after ms; the signal covers the
 * whole exchange (answer and body), and an abort rejects like a network failure.
 */
export async function withDeadline<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new Error('Request timed out')), ms);
  try {
    return await work(ctrl.signal);
  } finally {
    clearTimeout(timer);
  }
}

/** fetch with an upper bound on the wait for the answer. */
export function fetchWithTimeout(url: string, init: RequestInit, ms: number): Promise<Response> {
  return withDeadline(ms, (signal) => fetch(url, { ...init, signal }));
}

interface PendingRefresh {
  epoch: number;
  promise: Promise<AuthResponse | null>;
}

// One renewal per page, shared by every client; tagged with the sign-in it serves.
let pendingRefresh: PendingRefresh | null = null;

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The account-sync payload of a successful renewal answer. */
export function renewalSyncPayload(answer: Record<string, unknown>): AccountSyncPayload {
  const payload: AccountSyncPayload = {
    token: String(answer.token),
    refreshToken: String(answer.refreshToken),
    avatarUrl: typeof answer.avatarUrl === 'string' ? answer.avatarUrl : '',
  };
  if (typeof answer.email === 'string') payload.email = answer.email;
  if (typeof answer.username === 'string') payload.username = answer.username;
  // An answer without a usable id keeps the id the session already knows.
  const id = toId(answer.userId);
  if (id !== null) payload.userId = id;
  return payload;
}

async function runRenewal(apiBase: string, emit: ApiEmit, epoch: number): Promise<AuthResponse | null> {
  const stale = () => signInEpoch() !== epoch;
  const stored = readRefreshToken();
  if (!stored) return null;
  const req = apiRoutes.refresh(stored);
  return withDeadline(RENEWAL_TIMEOUT_MS, async (signal) => {
    let res: Response;
    try {
      res = await fetch(`${apiBase}${req.path}`, { method: req.method, headers: req.headers, body: req.body, signal });
    } catch {
      return null;
    }
    // A renewal that outlived its sign-in changes nothing: the stored token may
    // already belong to the next sign-in.
    if (stale()) return null;
    if (!res.ok) {
      clearRefreshToken();
      return null;
    }
    let answer: Record<string, unknown>;
    try {
      const body: unknown = await res.json();
      answer = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
    } catch {
      return null;
    }
    if (stale()) return null;
    if (!nonEmptyText(answer.token) || !nonEmptyText(answer.refreshToken)) {
      clearRefreshToken();
      return null;
    }
    writeRefreshToken(answer.refreshToken);
    emit('account-sync', renewalSyncPayload(answer));
    return answer as unknown as AuthResponse;
  });
}

function refreshAccessToken(apiBase: string, emit: ApiEmit): Promise<AuthResponse | null> {
  const epoch = signInEpoch();
  if (pendingRefresh && pendingRefresh.epoch === epoch) return pendingRefresh.promise;
  const entry: PendingRefresh = { epoch, promise: Promise.resolve(null) };
  entry.promise = runRenewal(apiBase, emit, epoch).finally(() => {
    if (pendingRefresh === entry) pendingRefresh = null;
  });
  pendingRefresh = entry;
  return entry.promise;
}

/**
 * The shared renewal, for callers outside authFetch (the realtime connection):
 * joins the renewal in flight or starts one; answers the renewal's result or null.
 */
export function renewSession(apiBase: string, emit: ApiEmit): Promise<AuthResponse | null> {
  return refreshAccessToken(apiBase, emit);
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const { apiBase, emit, servers } = options;
  const session = useSession();

  const send = (path: string, init: AuthFetchInit, token: string) =>
    fetch(`${apiBase}${path}`, {
      ...init,
      headers: { ...(init.headers ?? {}), Authorization: `Bearer ${token}` },
    });

  function unauthorized(epoch: number): never {
    // A call whose sign-in has ended meanwhile has nobody left to sign out.
    if (signInEpoch() === epoch) emit('sign-out');
    throw new Error(UNAUTHORIZED);
  }

  async function authFetch(path: string, init: AuthFetchInit = {}): Promise<Response> {
    const epoch = signInEpoch();
    const headers = { ...(init.headers ?? {}) };
    for (const name of Object.keys(headers)) if (name.toLowerCase() === 'authorization') delete headers[name];
    const request: AuthFetchInit = { ...init, headers };

    const first = await send(path, request, session.authToken);
    if (first.status !== 401) return first;

    const renewed = await refreshAccessToken(apiBase, emit);
    if (signInEpoch() !== epoch || !renewed || !nonEmptyText(renewed.token)) unauthorized(epoch);

    const second = await send(path, request, renewed.token);
    if (second.status === 401) unauthorized(epoch);
    return second;
  }

  function patchServerInList(serverId: number, patch: Partial<Server>): void {
    servers.value = servers.value.map((s) => (s.id === serverId ? { ...s, ...patch } : s));
  }

  return { authFetch, patchServerInList };
}


/** One operation per call of the contract, sent through authFetch. */
export type RestApi = {
  [K in RouteName]: (...args: Parameters<ApiRoutes[K]>) => Promise<Response>;
};

/** Sends a built request through authFetch. */
export function sendRequest(authFetch: ApiClient['authFetch'], req: ApiRequest): Promise<Response> {
  return authFetch(req.path, { method: req.method, headers: req.headers, body: req.body });
}

/**
 * The contract's calls as operations over authFetch. A call whose path id is
 * not a positive integer rejects without sending anything.
 */
export function createRestApi(authFetch: ApiClient['authFetch']): RestApi {
  const api = {} as Record<string, (...args: unknown[]) => Promise<Response>>;
  for (const name of Object.keys(apiRoutes) as RouteName[]) {
    const build = apiRoutes[name] as (...args: unknown[]) => ApiRequest;
    api[name] = async (...args: unknown[]) => sendRequest(authFetch, build(...args));
  }
  return api as unknown as RestApi;
}
