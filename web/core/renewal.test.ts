// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_JSON, renewalVerdict, requestRenewal, RENEWAL_TIMEOUT_MS } from './renewal';
import { installFakeFetch } from './testing/fakeFetch';
import { renewalCases } from './testing/renewalCases';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('requestRenewal', () => {
  it.each(renewalCases)('$name: $verdict', async ({ answer, verdict }) => {
    vi.useFakeTimers();
    const fake = installFakeFetch(() => answer());
    const pending = requestRenewal('http://svc.test', 'stored');
    await vi.advanceTimersByTimeAsync(RENEWAL_TIMEOUT_MS);
    expect((await pending).kind).toBe(verdict);
    expect(fake.calls).toMatchObject([{ path: '/auth/refresh', method: 'POST', body: { refreshToken: 'stored' } }]);
  });

  it('a renewal answered just inside the bound is taken', async () => {
    vi.useFakeTimers();
    installFakeFetch(
      () => new Promise((resolve) => setTimeout(() => resolve(new Response('{"token":"t","refreshToken":"r"}', { status: 200 })), RENEWAL_TIMEOUT_MS - 1)),
    );
    const pending = requestRenewal('http://svc.test', 'stored');
    await vi.advanceTimersByTimeAsync(RENEWAL_TIMEOUT_MS);
    expect((await pending).kind).toBe('renewed');
  });
});

describe('renewalVerdict', () => {
  it.each([
    [null, 'no-verdict'],
    [{ status: 200, body: NOT_JSON }, 'no-verdict'],
    [{ status: 200, body: [] }, 'no-verdict'],
    [{ status: 204, body: { token: 't', refreshToken: 'r' } }, 'renewed'],
    [{ status: 304, body: NOT_JSON }, 'no-verdict'],
    [{ status: 404, body: NOT_JSON }, 'refused'],
    [{ status: 499, body: NOT_JSON }, 'refused'],
    [{ status: 599, body: NOT_JSON }, 'no-verdict'],
  ] as const)('%j gives %s', (answer, kind) => {
    expect(renewalVerdict(answer).kind).toBe(kind);
  });
});
