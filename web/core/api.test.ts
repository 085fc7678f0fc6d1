import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import type { AccountSyncPayload, Server } from './apiTypes';
import { createApiClient, renewalSyncPayload, type ApiEmit } from './api';
import { RENEWAL_TIMEOUT_MS } from './renewal';
import { SERVICE_CALL_TIMEOUT_MS } from './boundedFetch';
import { errorText, expectOk, NoAnswerError } from './apiErrors';
import { renewalCases } from './testing/renewalCases';
import { clearRefreshToken, readRefreshToken, writeRefreshToken } from './refreshTokenStore';
import { endSignInEpoch, useSession } from './session';
import { deferred, installFakeFetch, jsonResponse, textResponse, type FakeAnswer, type RecordedCall } from './testing/fakeFetch';

const BASE = 'http://svc.test';
const session = useSession();

/** The root's handling of the two events: account-sync patches the session and stores the token. */
function makeEmit() {
  const events: { name: string; payload?: AccountSyncPayload }[] = [];
  const emit = ((name: 'sign-out' | 'account-sync', payload?: AccountSyncPayload) => {
    events.push({ name, payload });
    if (name === 'account-sync' && payload) {
      session.patchSession(payload as Record<string, unknown>);
      if (typeof payload.refreshToken === 'string') writeRefreshToken(payload.refreshToken);
    }
  }) as ApiEmit;
  return { emit, events, signOuts: () => events.filter((e) => e.name === 'sign-out').length };
}

function client(emit: ApiEmit, servers = ref<Server[]>([])) {
  return createApiClient({ apiBase: BASE, emit, servers });
}

const renewed = (n = 1) => ({
  token: `access-${n}`,
  refreshToken: `refresh-${n}`,
  email: 'ana@example.org',
  userId: 7,
  username: 'ana',
  avatarUrl: '',
});

/** A service whose /api calls want the bearer `access-1`. */
function serviceWith(refresh: (call: RecordedCall) => FakeAnswer) {
  return installFakeFetch((call) => {
    if (call.path === '/auth/refresh') return refresh(call);
    return call.headers.Authorization === 'Bearer access-1'
      ? jsonResponse(200, { ok: true, path: call.path })
      : jsonResponse(401, { message: 'expired' });
  });
}

beforeEach(() => {
  session.setSession({ email: 'ana@example.org', userId: 7, token: 'access-0', username: 'ana' });
  writeRefreshToken('refresh-0');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  clearRefreshToken();
  session.clearSession();
});

describe('authFetch', () => {
  it('sends the session token, replacing a caller Authorization and keeping other headers', async () => {
    const fake = installFakeFetch(() => jsonResponse(200, {}));
    const { emit } = makeEmit();
    await client(emit).authFetch('/api/me', {
      method: 'PATCH',
      headers: { Authorization: 'Bearer mine', 'Content-Type': 'application/json' },
      body: '{}',
    });
    expect(fake.calls[0]).toMatchObject({
      url: `${BASE}/api/me`,
      method: 'PATCH',
      headers: { Authorization: 'Bearer access-0', 'Content-Type': 'application/json' },
    });
  });

  it('returns non-401 answers unchanged, failures included', async () => {
    installFakeFetch(() => jsonResponse(404, { message: 'nope' }));
    const { emit, events } = makeEmit();
    const res = await client(emit).authFetch('/api/servers/9');
    expect(res.status).toBe(404);
    expect(events).toEqual([]);
  });

  it('renews once for concurrent 401s and retries each with the new token', async () => {
    const gate = deferred<Response>();
    const fake = serviceWith(() => gate.promise);
    const { emit } = makeEmit();
    const api = client(emit);
    const a = api.authFetch('/api/servers');
    const b = api.authFetch('/api/friends');
    await vi.waitFor(() => expect(fake.callsTo('/auth/refresh')).toHaveLength(1));
    gate.resolve(jsonResponse(200, renewed()));
    const [ra, rb] = await Promise.all([a, b]);
    expect([ra.status, rb.status]).toEqual([200, 200]);
    expect(fake.callsTo('/auth/refresh')).toHaveLength(1);
    expect(fake.callsTo('/auth/refresh')[0]).toMatchObject({ body: { refreshToken: 'refresh-0' }, headers: { 'Content-Type': 'application/json' } });
    expect(fake.callsTo('/auth/refresh')[0].headers.Authorization).toBeUndefined();
    const retries = fake.calls.filter((c) => c.path.startsWith('/api') && c.headers.Authorization === 'Bearer access-1');
    expect(retries).toHaveLength(2);
    expect(session.authToken).toBe('access-1');
    expect(readRefreshToken()).toBe('refresh-1');
  });

  it('50 concurrent calls answered 401 give exactly one renewal and 50 successful retries', async () => {
    const fake = serviceWith(() => jsonResponse(200, renewed()));
    const { emit, events } = makeEmit();
    const api = client(emit);
    const results = await Promise.all(Array.from({ length: 50 }, (_, i) => api.authFetch(`/api/dm/${i + 1}/messages`)));
    expect(fake.callsTo('/auth/refresh')).toHaveLength(1);
    expect(results.filter((r) => r.status === 200)).toHaveLength(50);
    expect(fake.calls.filter((c) => c.headers.Authorization === 'Bearer access-1')).toHaveLength(50);
    expect(events.map((e) => e.name)).toEqual(['account-sync']);
  });

  it('starts a new renewal, with the rotated token, for a 401 after the last one ended', async () => {
    let n = 0;
    const fake = installFakeFetch((call) => {
      if (call.path === '/auth/refresh') return jsonResponse(200, renewed(++n));
      return call.headers.Authorization === `Bearer access-${n}` && n > 0
        ? jsonResponse(200, {})
        : jsonResponse(401, {});
    });
    const { emit } = makeEmit();
    const api = client(emit);
    await api.authFetch('/api/servers');
    session.patchSession({ token: 'stale' });
    await api.authFetch('/api/servers');
    expect(fake.callsTo('/auth/refresh').map((c) => c.body)).toEqual([{ refreshToken: 'refresh-0' }, { refreshToken: 'refresh-1' }]);
  });

  it('signs out when the retry is answered 401 too, without a second renewal', async () => {
    const fake = installFakeFetch((call) =>
      call.path === '/auth/refresh' ? jsonResponse(200, renewed()) : jsonResponse(401, {}),
    );
    const { emit, signOuts } = makeEmit();
    await expect(client(emit).authFetch('/api/servers')).rejects.toThrow('Unauthorized');
    expect(fake.callsTo('/auth/refresh')).toHaveLength(1);
    expect(fake.callsTo('/api/servers')).toHaveLength(2);
    expect(signOuts()).toBe(1);
  });

  it('hands a retry answered 403 back to the caller', async () => {
    installFakeFetch((call) => {
      if (call.path === '/auth/refresh') return jsonResponse(200, renewed());
      return call.headers.Authorization === 'Bearer access-1' ? jsonResponse(403, { message: 'Sem permissão' }) : jsonResponse(401, {});
    });
    const { emit, signOuts } = makeEmit();
    const res = await client(emit).authFetch('/api/servers/3', { method: 'DELETE' });
    expect(res.status).toBe(403);
    expect(signOuts()).toBe(0);
  });

  it('without a stored token: no renewal request, sign-out and Unauthorized at once', async () => {
    writeRefreshToken('');
    const fake = serviceWith(() => jsonResponse(200, renewed()));
    const { emit, events } = makeEmit();
    await expect(client(emit).authFetch('/api/servers')).rejects.toThrow('Unauthorized');
    expect(fake.callsTo('/auth/refresh')).toHaveLength(0);
    expect(events.map((e) => e.name)).toEqual(['sign-out']);
  });

  // Only the service's refusal ends the sign-in; without a verdict the session and the stored
  // token stay, the call fails with its caller's fallback, and the next 401 renews again.
  it.each(renewalCases)('renewal answered with $name: $verdict', async ({ answer, verdict }) => {
    vi.useFakeTimers();
    const fake = serviceWith(answer);
    const { emit, events } = makeEmit();
    const failure = expectOk(client(emit).authFetch('/api/servers'), 'Failed to load servers.').then(
      () => null,
      (err: unknown) => errorText(err),
    );
    await vi.advanceTimersByTimeAsync(RENEWAL_TIMEOUT_MS);
    const shown = await failure;
    expect(fake.callsTo('/auth/refresh')).toHaveLength(1);
    if (verdict === 'renewed') {
      expect(shown).toBeNull();
      expect([readRefreshToken(), session.authToken]).toEqual(['refresh-1', 'access-1']);
      expect(events.map((e) => e.name)).toEqual(['account-sync']);
    } else if (verdict === 'refused') {
      expect(shown).toBe('Unauthorized');
      expect(events.map((e) => e.name)).toEqual(['sign-out']);
      expect([readRefreshToken(), session.authToken]).toEqual(['', 'access-0']);
    } else {
      expect(shown).toBe('Failed to load servers.');
      expect(events).toEqual([]);
      expect([readRefreshToken(), session.authToken, session.userId]).toEqual(['refresh-0', 'access-0', 7]);
      expect(fake.callsTo('/auth/logout')).toHaveLength(0);
    }
  });

  it('after a renewal without a verdict the next call renews again with the kept token', async () => {
    let down = true;
    const fake = serviceWith(() => (down ? textResponse(503, '<html>503</html>') : jsonResponse(200, renewed())));
    const { emit, signOuts } = makeEmit();
    const api = client(emit);
    await expect(api.authFetch('/api/servers')).rejects.toBeInstanceOf(NoAnswerError);
    down = false;
    const res = await api.authFetch('/api/servers');
    expect(res.status).toBe(200);
    expect(fake.callsTo('/auth/refresh').map((c) => c.body)).toEqual([{ refreshToken: 'refresh-0' }, { refreshToken: 'refresh-0' }]);
    expect([signOuts(), readRefreshToken(), session.authToken]).toEqual([0, 'refresh-1', 'access-1']);
  });

  it('every call is bounded: one that never answers fails with its fallback', async () => {
    vi.useFakeTimers();
    installFakeFetch(() => 'never');
    const { emit, events } = makeEmit();
    const failure = expectOk(client(emit).authFetch('/api/dm/3/messages', { method: 'POST', body: '{}' }), 'Falha ao enviar.').catch(errorText);
    await vi.advanceTimersByTimeAsync(SERVICE_CALL_TIMEOUT_MS - 1);
    let settled = false;
    void failure.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await failure).toBe('Falha ao enviar.');
    expect(events).toEqual([]);
  });

  it('the bound covers the body: an answer whose body stalls fails too', async () => {
    vi.useFakeTimers();
    installFakeFetch(
      () =>
        new Response(
          new ReadableStream({
            start(ctrl) {
              ctrl.enqueue(new TextEncoder().encode('{"servers":['));
            },
          }),
          { status: 200 },
        ),
    );
    const { emit } = makeEmit();
    const failure = expectOk(client(emit).authFetch('/api/servers'), 'Failed to load servers.').catch(errorText);
    await vi.advanceTimersByTimeAsync(SERVICE_CALL_TIMEOUT_MS);
    expect(await failure).toBe('Failed to load servers.');
  });

  it.each([
    ['sign-out', () => {
      endSignInEpoch();
      clearRefreshToken();
      session.clearSession();
    }, ''],
    ['the next sign-in', () => {
      session.setSession({ email: 'bo@example.org', userId: 8, token: 'bo-access' });
      writeRefreshToken('bo-refresh');
    }, 'bo-refresh'],
  ])('a renewal that finishes after %s stores nothing, emits nothing and revokes the rotated token', async (_n, end, kept) => {
    const gate = deferred<Response>();
    const fake = serviceWith(() => gate.promise);
    const { emit, events } = makeEmit();
    const call = client(emit).authFetch('/api/servers');
    await vi.waitFor(() => expect(vi.mocked(fetch)).toHaveBeenCalledTimes(2));
    end();
    gate.resolve(jsonResponse(200, renewed()));
    await expect(call).rejects.toThrow('Unauthorized');
    expect(events).toEqual([]);
    expect(readRefreshToken()).toBe(kept);
    expect(session.authToken).not.toBe('access-1');
    await vi.waitFor(() => expect(fake.callsTo('/auth/logout')).toHaveLength(1));
    expect(fake.callsTo('/auth/logout')[0]).toMatchObject({ method: 'POST', body: { refreshToken: 'refresh-1' } });
    expect(fake.callsTo('/auth/logout')[0].headers.Authorization).toBeUndefined();
  });

  it('a renewal of an earlier sign-in leaves the next sign-in alone, even when refused', async () => {
    const gate = deferred<Response>();
    serviceWith(() => gate.promise);
    const { emit, events } = makeEmit();
    const call = client(emit).authFetch('/api/servers');
    await vi.waitFor(() => expect(vi.mocked(fetch)).toHaveBeenCalledTimes(2));
    session.setSession({ email: 'bo@example.org', userId: 8, token: 'bo-access' });
    writeRefreshToken('bo-refresh');
    gate.resolve(jsonResponse(401, { message: 'revoked' }));
    await expect(call).rejects.toThrow('Unauthorized');
    expect(events).toEqual([]);
    expect(readRefreshToken()).toBe('bo-refresh');
    expect(session.userId).toBe(8);
    expect(vi.mocked(fetch).mock.calls.map(([url]) => String(url))).not.toContain(`${BASE}/auth/logout`);
  });

  it('a renewal answer without userId keeps the known id', async () => {
    serviceWith(() => jsonResponse(200, { token: 'access-1', refreshToken: 'refresh-1' }));
    const { emit } = makeEmit();
    await client(emit).authFetch('/api/servers');
    expect(session.userId).toBe(7);
    expect(session.authToken).toBe('access-1');
  });
});

describe('renewalSyncPayload', () => {
  it.each([
    [{ token: 't', refreshToken: 'r', userId: 5, email: 'e', username: 'u', avatarUrl: 'a' }, { token: 't', refreshToken: 'r', userId: 5, email: 'e', username: 'u', avatarUrl: 'a' }],
    [{ token: 't', refreshToken: 'r', userId: '12' }, { token: 't', refreshToken: 'r', userId: 12, avatarUrl: '' }],
    [{ token: 't', refreshToken: 'r', userId: null, email: 3 }, { token: 't', refreshToken: 'r', avatarUrl: '' }],
    [{ token: 't', refreshToken: 'r', userId: 'x' }, { token: 't', refreshToken: 'r', avatarUrl: '' }],
  ])('%j gives %j', (answer, payload) => {
    expect(renewalSyncPayload(answer)).toEqual(payload);
  });
});

describe('patchServerInList', () => {
  const server = (id: number, name: string): Server => ({ id, name, icon_url: null, my_role: 'owner', owner_user_id: 7 });

  it.each([
    { id: 2, patch: { name: 'Novo' }, names: ['a', 'Novo', 'c'] },
    { id: 9, patch: { name: 'Novo' }, names: ['a', 'b', 'c'] },
  ])('id $id', ({ id, patch, names }) => {
    const servers = ref([server(1, 'a'), server(2, 'b'), server(3, 'c')]);
    const before = servers.value;
    client(makeEmit().emit, servers).patchServerInList(id, patch);
    expect(servers.value.map((s) => s.name)).toEqual(names);
    expect(servers.value).not.toBe(before);
    expect(servers.value[0]).toBe(before[0]);
  });

  it('compares ids strictly', () => {
    const servers = ref([server(1, 'a')]);
    client(makeEmit().emit, servers).patchServerInList('1' as unknown as number, { name: 'x' });
    expect(servers.value[0].name).toBe('a');
  });
});
