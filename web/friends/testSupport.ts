// Small builders shared by the friends and account unit tests.
import { computed, ref } from 'vue';
import type { AuthFetchInit } from '../core/api';
import { createShellState } from '../core/shellState';
import type { FriendsControllerDeps } from './friendsController';

export interface Call {
  path: string;
  init?: AuthFetchInit;
}

/** A promise whose settlement the test decides. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** An authFetch that records its calls and answers each through the given responder. */
export function fakeAuthFetch(responder: (call: Call) => Response | Promise<Response>) {
  const calls: Call[] = [];
  const authFetch = async (path: string, init?: AuthFetchInit) => {
    const call = { path, init };
    calls.push(call);
    return responder(call);
  };
  return { authFetch, calls };
}

export function friendsDeps(authFetch: FriendsControllerDeps['authFetch'], userId = 1) {
  const s = createShellState();
  const deps: FriendsControllerDeps = {
    ...s,
    accountUserId: computed(() => userId),
    accountUsername: ref('  Me  '),
    accountEmail: ref('me@example.test'),
    authFetch,
    leaveVoiceSession: async () => {},
  };
  return deps;
}

export const user = (id: number, username = `user${id}`, email = `u${id}@example.test`) => ({ id, username, email });

export function dm(id: number, from: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    from_user_id: from,
    body: `m${id}`,
    created_at: '2026-01-01 10:00',
    author_email: `u${from}@example.test`,
    author_username: `user${from}`,
    author_avatar_url: null,
    ...extra,
  };
}

/** Lets pending promise chains run; works under fake timers too. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}
