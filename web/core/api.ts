// The service client of the signed-in shell: every authenticated call goes
// through authFetch, which bounds it in time and renews the access token once on
// a 401. One renewal serves every caller that meets a 401 while it runs.
import type { Ref } from 'vue';
import type { AccountSyncPayload, AuthResponse, Server } from './apiTypes';
import { NoAnswerError, UNAUTHORIZED } from './apiErrors';
import { toId } from './ids';
import { apiRoutes, type ApiRequest, type ApiRoutes, type RouteName } from './apiRoutes';
import { boundedFetch, type ServiceAnswer } from './boundedFetch';
import { clearRefreshToken, readRefreshToken, writeRefreshToken } from './refreshTokenStore';
import { requestRenewal, revokeRefreshToken, type RenewalVerdict } from './renewal';
import { signInEpoch, useSession } from './session';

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

/** An authenticated, bounded call to the chat service. */
export type AuthFetch = (path: string, init?: AuthFetchInit) => Promise<ServiceAnswer>;

export interface ApiClient {
  authFetch: AuthFetch;
  patchServerInList(serverId: number, patch: Partial<Server>): void;
}

interface PendingRefresh {
  epoch: number;
  promise: Promise<RenewalVerdict>;
}

// One renewal per page, shared by every client; tagged with the sign-in it serves.
let pendingRefresh: PendingRefresh | null = null;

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

async function runRenewal(apiBase: string, emit: ApiEmit, epoch: number): Promise<RenewalVerdict> {
  const stored = readRefreshToken();
  if (!stored) return { kind: 'refused' };
  const verdict = await requestRenewal(apiBase, stored);
  // A renewal that outlived its sign-in changes nothing: the stored token may already belong
  // to the next sign-in. The service has rotated the token all the same; the new one is not kept,
  // so it is revoked.
  if (signInEpoch() !== epoch) {
    if (verdict.kind === 'renewed') void revokeRefreshToken(apiBase, verdict.answer.refreshToken);
    return { kind: 'no-verdict' };
  }
  if (verdict.kind === 'refused') clearRefreshToken();
  if (verdict.kind === 'renewed') {
    writeRefreshToken(verdict.answer.refreshToken);
    emit('account-sync', renewalSyncPayload(verdict.answer));
  }
  return verdict;
}

function refreshAccessToken(apiBase: string, emit: ApiEmit): Promise<RenewalVerdict> {
  const epoch = signInEpoch();
  if (pendingRefresh && pendingRefresh.epoch === epoch) return pendingRefresh.promise;
  const entry: PendingRefresh = { epoch, promise: Promise.resolve({ kind: 'no-verdict' }) };
  entry.promise = runRenewal(apiBase, emit, epoch).finally(() => {
    if (pendingRefresh === entry) pendingRefresh = null;
  });
  pendingRefresh = entry;
  return entry.promise;
}

/**
 * The shared renewal, for callers outside authFetch (the realtime connection): joins the
 * renewal in flight or starts one; answers the renewed session, or null (a refusal has then
 * forgotten the stored token, a renewal without a verdict has kept it).
 */
export async function renewSession(apiBase: string, emit: ApiEmit): Promise<AuthResponse | null> {
  const verdict = await refreshAccessToken(apiBase, emit);
  return verdict.kind === 'renewed' ? (verdict.answer as unknown as AuthResponse) : null;
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const { apiBase, emit, servers } = options;
  const session = useSession();

  const send = (path: string, init: AuthFetchInit, token: string) =>
    boundedFetch(`${apiBase}${path}`, {
      ...init,
      headers: { ...(init.headers ?? {}), Authorization: `Bearer ${token}` },
    });

  function unauthorized(epoch: number): never {
    // A call whose sign-in has ended meanwhile has nobody left to sign out.
    if (signInEpoch() === epoch) emit('sign-out');
    throw new Error(UNAUTHORIZED);
  }

  async function authFetch(path: string, init: AuthFetchInit = {}): Promise<ServiceAnswer> {
    const epoch = signInEpoch();
    const headers = { ...(init.headers ?? {}) };
    for (const name of Object.keys(headers)) if (name.toLowerCase() === 'authorization') delete headers[name];
    const request: AuthFetchInit = { ...init, headers };

    const first = await send(path, request, session.authToken);
    if (first.status !== 401) return first;

    const verdict = await refreshAccessToken(apiBase, emit);
    if (signInEpoch() !== epoch) unauthorized(epoch);
    // No verdict on the session: it stays, this call fails like one that got no answer, and
    // the next 401 renews again.
    if (verdict.kind === 'no-verdict') throw new NoAnswerError();
    if (verdict.kind === 'refused') unauthorized(epoch);

    const second = await send(path, request, verdict.answer.token);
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
  [K in RouteName]: (...args: Parameters<ApiRoutes[K]>) => Promise<ServiceAnswer>;
};

/** Sends a built request through authFetch. */
export function sendRequest(authFetch: ApiClient['authFetch'], req: ApiRequest): Promise<ServiceAnswer> {
  return authFetch(req.path, { method: req.method, headers: req.headers, body: req.body });
}

/**
 * The contract's calls as operations over authFetch. A call whose path id is
 * not a positive integer rejects without sending anything.
 */
export function createRestApi(authFetch: ApiClient['authFetch']): RestApi {
  const api = {} as Record<string, (...args: unknown[]) => Promise<ServiceAnswer>>;
  for (const name of Object.keys(apiRoutes) as RouteName[]) {
    const build = apiRoutes[name] as (...args: unknown[]) => ApiRequest;
    api[name] = async (...args: unknown[]) => sendRequest(authFetch, build(...args));
  }
  return api as unknown as RestApi;
}
