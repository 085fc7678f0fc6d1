// The stored refresh token. With the desktop host present the token lives in
// the host's protected per-user store and is reached through host commands;
// in a plain browser it falls back to the page's web storage. It is read once
// at start (before the sign-in screens mount) and then served from memory, so
// reads stay synchronous; writes update memory at once and are persisted in
// call order, so the last write wins.
import { hasHost, invokeShell } from './invokeShell';

export const REFRESH_TOKEN_KEY = 'vokara.auth.refreshToken.v1';

/** Bound on one host storage call, so a silent host cannot stall the queue. */
export const HOST_STORE_TIMEOUT_MS = 5000;

let current = '';
let persistQueue: Promise<void> = Promise.resolve();

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host storage timed out')), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

function normalize(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).trim();
}

function readWebStorage(): string {
  try {
    return normalize(window.localStorage.getItem(REFRESH_TOKEN_KEY));
  } catch {
    return '';
  }
}

function writeWebStorage(token: string): void {
  try {
    if (token) window.localStorage.setItem(REFRESH_TOKEN_KEY, token);
    else window.localStorage.removeItem(REFRESH_TOKEN_KEY);
  } catch {
    // Storage failures leave storage as it was; the session in memory goes on.
  }
}

async function persist(token: string): Promise<void> {
  if (!hasHost()) {
    writeWebStorage(token);
    return;
  }
  try {
    if (token) await withTimeout(invokeShell('set_refresh_token', { token }), HOST_STORE_TIMEOUT_MS);
    else await withTimeout(invokeShell('clear_refresh_token', {}), HOST_STORE_TIMEOUT_MS);
  } catch {
    // Same rule as web storage: a failed write is ignored.
  }
}

/**
 * Reads the stored token into memory. Called once before the root component
 * mounts; a failure counts as no stored token.
 */
export async function loadRefreshToken(): Promise<void> {
  if (!hasHost()) {
    current = readWebStorage();
    return;
  }
  try {
    const answer = (await withTimeout(invokeShell('get_refresh_token', {}), HOST_STORE_TIMEOUT_MS)) as
      | { token?: unknown }
      | null
      | undefined;
    const token = answer && typeof answer === 'object' ? answer.token : null;
    current = typeof token === 'string' ? token.trim() : '';
  } catch {
    current = '';
  }
}

/** The stored token, trimmed; empty when none is stored. */
export function readRefreshToken(): string {
  return current;
}

/** Stores the value as trimmed text; an empty result removes the stored token. */
export function writeRefreshToken(value: unknown): void {
  const token = normalize(value);
  current = token;
  persistQueue = persistQueue.then(() => persist(token));
}

export function clearRefreshToken(): void {
  writeRefreshToken('');
}

/** Resolves once every write issued so far has been handed to storage. */
export function flushRefreshTokenWrites(): Promise<void> {
  return persistQueue;
}
