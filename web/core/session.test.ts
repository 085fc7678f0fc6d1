// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { computed } from 'vue';
import { normalizeUserId, signInEpoch, useSession } from './session';

const session = useSession();
const values = () => ({
  email: session.email,
  username: session.username,
  avatarUrl: session.avatarUrl,
  userId: session.userId,
  authToken: session.authToken,
});
const empty = { email: '', username: '', avatarUrl: '', userId: undefined, authToken: '' };
const full = { email: 'a@b.c', username: 'ana', avatarUrl: '/x', userId: 4, token: 'tok' };

afterEach(() => session.clearSession());

describe('normalizeUserId', () => {
  it.each([
    ['12', 12],
    [12, 12],
    [2.5, undefined],
    ['7', 7],
    [0, undefined],
    [-3, undefined],
    ['abc', undefined],
    ['', undefined],
    [undefined, undefined],
    [null, undefined],
    [Infinity, undefined],
    [true, undefined],
  ])('%j gives %j', (input, out) => expect(normalizeUserId(input)).toBe(out));
});

describe('session store', () => {
  it('is one shared, reactive store', () => {
    expect(useSession()).toBe(session);
    const name = computed(() => session.username);
    session.setSession({ username: 'rui' });
    expect(name.value).toBe('rui');
  });

  it.each([
    ['an empty record', {}, empty],
    ['no record', undefined, empty],
    ['non-text values', { email: 5, username: null, avatarUrl: {}, token: 9, userId: '0' }, empty],
    ['a full record', full, { email: 'a@b.c', username: 'ana', avatarUrl: '/x', userId: 4, authToken: 'tok' }],
  ])('setSession with %s', (_, record, expected) => {
    session.setSession(full);
    session.setSession(record as Record<string, unknown> | undefined);
    expect(values()).toEqual(expected);
  });

  it.each([
    ['an empty record', {}, {}],
    ['a numeric token', { token: 5 }, {}],
    ['userId without a value', { userId: undefined }, { userId: undefined }],
    ['a refreshToken only', { refreshToken: 'r' }, {}],
    ['text fields', { email: 'n@b.c', token: 'new', userId: '9' }, { email: 'n@b.c', authToken: 'new', userId: 9 }],
  ])('patchSession with %s changes only what it carries', (_, patch, changes) => {
    session.setSession(full);
    const before = values();
    session.patchSession(patch);
    expect(values()).toEqual({ ...before, ...changes });
  });

  it('clearSession empties everything', () => {
    session.setSession(full);
    session.clearSession();
    expect(values()).toEqual(empty);
  });

  it('tags each sign-in and sign-out, but not patches', () => {
    const start = signInEpoch();
    session.setSession(full);
    const signedIn = signInEpoch();
    session.patchSession({ token: 'x' });
    expect(signInEpoch()).toBe(signedIn);
    session.clearSession();
    expect(new Set([start, signedIn, signInEpoch()]).size).toBe(3);
  });
});
