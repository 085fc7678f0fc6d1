import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  HOST_STORE_TIMEOUT_MS,
  REFRESH_TOKEN_KEY,
  clearRefreshToken,
  flushRefreshTokenWrites,
  loadRefreshToken,
  readRefreshToken,
  writeRefreshToken,
} from './refreshTokenStore';
import { deferred } from './testing/fakeFetch';
// Loaded with this file, so that no test waits for the bridge's lazy first load.
import './host/core';

type HostWindow = Window & { __VOKARA_IPC__?: { invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown> } };
const win = window as HostWindow;

afterEach(async () => {
  vi.useRealTimers();
  clearRefreshToken();
  await flushRefreshTokenWrites();
  delete win.__VOKARA_IPC__;
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('without a host (web storage)', () => {
  it('loads once, then serves memory', async () => {
    localStorage.setItem(REFRESH_TOKEN_KEY, '  tok-1 ');
    await loadRefreshToken();
    localStorage.setItem(REFRESH_TOKEN_KEY, 'changed elsewhere');
    expect(readRefreshToken()).toBe('tok-1');
  });

  it.each([
    ['  abc  ', 'abc', 'abc'],
    ['   ', '', null],
    [null, '', null],
    [undefined, '', null],
    [42, '42', '42'],
  ])('writeRefreshToken(%j) keeps %j and stores %j', async (value, kept, stored) => {
    writeRefreshToken('old');
    writeRefreshToken(value);
    await flushRefreshTokenWrites();
    expect(readRefreshToken()).toBe(kept);
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe(stored);
  });

  it('reads a blank stored value as no token', async () => {
    localStorage.setItem(REFRESH_TOKEN_KEY, '   ');
    await loadRefreshToken();
    expect(readRefreshToken()).toBe('');
  });

  it('swallows storage failures', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    await loadRefreshToken();
    expect(readRefreshToken()).toBe('');
    writeRefreshToken('x');
    await expect(flushRefreshTokenWrites()).resolves.toBeUndefined();
  });
});

describe('with a host', () => {
  let calls: { cmd: string; args: Record<string, unknown> }[];
  let answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

  beforeEach(() => {
    calls = [];
    answer = async (cmd) => (cmd === 'get_refresh_token' ? { token: ' host-tok ' } : null);
    win.__VOKARA_IPC__ = {
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return answer(cmd, args);
      },
    };
  });

  it('reads through get_refresh_token once and never touches web storage', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    await loadRefreshToken();
    expect(readRefreshToken()).toBe('host-tok');
    expect(readRefreshToken()).toBe('host-tok');
    writeRefreshToken('next');
    clearRefreshToken();
    await flushRefreshTokenWrites();
    expect(calls).toEqual([
      { cmd: 'get_refresh_token', args: {} },
      { cmd: 'set_refresh_token', args: { token: 'next' } },
      { cmd: 'clear_refresh_token', args: {} },
    ]);
    expect(setItem).not.toHaveBeenCalled();
    expect(getItem).not.toHaveBeenCalled();
  });

  it.each([
    ['a null token', async () => ({ token: null })],
    ['no answer', async () => null],
    ['a failure', async () => Promise.reject(new Error('no store'))],
  ])('counts %s as no stored token', async (_, reply) => {
    answer = reply;
    writeRefreshToken('stale');
    await loadRefreshToken();
    expect(readRefreshToken()).toBe('');
  });

  it('sends writes one after another, in call order, so the last one wins', async () => {
    const first = deferred<unknown>();
    const settled: string[] = [];
    answer = (cmd, args) => {
      const label = `${cmd}:${String(args.token ?? '')}`;
      const p = cmd === 'set_refresh_token' && args.token === 'a' ? first.promise : Promise.resolve(null);
      return p.then(() => settled.push(label));
    };
    writeRefreshToken('a');
    writeRefreshToken('b');
    clearRefreshToken();
    writeRefreshToken('c');
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls.map((c) => c.cmd)).toEqual(['set_refresh_token']);
    expect(readRefreshToken()).toBe('c');
    first.resolve(null);
    await flushRefreshTokenWrites();
    expect(settled).toEqual(['set_refresh_token:a', 'set_refresh_token:b', 'clear_refresh_token:', 'set_refresh_token:c']);
  });

  it('a host call that never answers does not stall later writes', async () => {
    vi.useFakeTimers();
    answer = (cmd, args) => (args.token === 'stuck' ? new Promise(() => undefined) : Promise.resolve(null));
    writeRefreshToken('stuck');
    writeRefreshToken('after');
    await vi.advanceTimersByTimeAsync(HOST_STORE_TIMEOUT_MS);
    await flushRefreshTokenWrites();
    expect(calls.map((c) => c.args.token)).toEqual(['stuck', 'after']);
  });
});
