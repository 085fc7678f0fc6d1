// A scripted stand-in for fetch in unit tests: each call is recorded and
// answered by the handler; answers can be held back until released.
import { vi } from 'vitest';

export interface RecordedCall {
  url: string;
  path: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

export type FakeAnswer = Response | Promise<Response> | 'network-error' | 'never';

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

export function textResponse(status: number, text: string): Response {
  return new Response(text, { status });
}

/** A promise with its resolver, to hold an answer back. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

export function installFakeFetch(handler: (call: RecordedCall) => FakeAnswer) {
  const calls: RecordedCall[] = [];
  const fn = vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = String(input);
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries((init.headers as Record<string, string>) ?? {})) headers[k] = v;
    let body: unknown = init.body;
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body);
      } catch {
        // keep the text
      }
    }
    const call: RecordedCall = {
      url,
      path: new URL(url).pathname + new URL(url).search,
      method: (init.method ?? 'GET').toUpperCase(),
      headers,
      body,
    };
    calls.push(call);
    const answer = handler(call);
    if (answer === 'network-error') throw new TypeError('Failed to fetch');
    const signal = init.signal;
    const pending: Promise<Response> =
      answer === 'never' ? new Promise<Response>(() => undefined) : Promise.resolve(answer);
    if (!signal) return pending;
    return new Promise<Response>((resolve, reject) => {
      if (signal.aborted) reject(signal.reason);
      signal.addEventListener('abort', () => reject(signal.reason));
      pending.then(resolve, reject);
    });
  });
  vi.stubGlobal('fetch', fn);
  return {
    calls,
    fn,
    callsTo: (path: string) => calls.filter((c) => c.path === path),
  };
}
