// The signed-in user's session: one reactive store per page.
import { reactive, readonly } from 'vue';
import { toId } from './ids';

export interface SessionRecord {
  email?: unknown;
  username?: unknown;
  avatarUrl?: unknown;
  userId?: unknown;
  token?: unknown;
  [key: string]: unknown;
}

interface SessionValues {
  email: string;
  username: string;
  avatarUrl: string;
  userId: number | undefined;
  authToken: string;
}

export interface Session {
  readonly email: string;
  readonly username: string;
  readonly avatarUrl: string;
  readonly userId: number | undefined;
  /** Bearer access token; memory only. */
  readonly authToken: string;
  setSession(record?: SessionRecord): void;
  patchSession(record?: SessionRecord): void;
  clearSession(): void;
}

/** The user id as a number (numeric text counts), else undefined. */
export function normalizeUserId(value: unknown): number | undefined {
  return toId(value) ?? undefined;
}

const textOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

const state = reactive<SessionValues>({
  email: '',
  username: '',
  avatarUrl: '',
  userId: undefined,
  authToken: '',
});

// Counts sign-ins and sign-outs. Work that started under one value (a token
// renewal, the start-up restore) must not touch the session or the stored
// token once it has changed.
let epoch = 0;

/** The current sign-in's tag. */
export function signInEpoch(): number {
  return epoch;
}

/** Marks the current sign-in as over (called when a sign-out begins). */
export function endSignInEpoch(): void {
  epoch += 1;
}

// Counts the sessions set (sign-ins and restores) only: a sign-out that outlasts the next
// sign-in sees it changed and leaves that sign-in alone.
let sessionsSet = 0;

/** How many times a session has been set on this page. */
export function sessionSetCount(): number {
  return sessionsSet;
}

function setSession(record?: SessionRecord): void {
  epoch += 1;
  sessionsSet += 1;
  const r = record ?? {};
  state.email = textOr(r.email, '');
  state.username = textOr(r.username, '');
  state.avatarUrl = textOr(r.avatarUrl, '');
  state.userId = normalizeUserId(r.userId);
  state.authToken = textOr(r.token, '');
}

function patchSession(record?: SessionRecord): void {
  const r = record ?? {};
  state.email = textOr(r.email, state.email);
  state.username = textOr(r.username, state.username);
  state.avatarUrl = textOr(r.avatarUrl, state.avatarUrl);
  state.authToken = textOr(r.token, state.authToken);
  if (Object.prototype.hasOwnProperty.call(r, 'userId')) state.userId = normalizeUserId(r.userId);
}

function clearSession(): void {
  epoch += 1;
  state.email = '';
  state.username = '';
  state.avatarUrl = '';
  state.userId = undefined;
  state.authToken = '';
}

const view = readonly(state);

const session: Session = {
  get email() {
    return view.email;
  },
  get username() {
    return view.username;
  },
  get avatarUrl() {
    return view.avatarUrl;
  },
  get userId() {
    return view.userId;
  },
  get authToken() {
    return view.authToken;
  },
  setSession,
  patchSession,
  clearSession,
};

/** The page's one session store; every call returns the same object. */
export function useSession(): Session {
  return session;
}
