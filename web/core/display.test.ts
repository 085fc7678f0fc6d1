import { describe, expect, it } from 'vitest';
import { avatarInitials, initialLetter, mediaUrl, userDisplayName } from './display';

describe('avatarInitials', () => {
  it.each([
    ['', '?'],
    ['   ', '?'],
    [undefined, '?'],
    ['blue river', 'BR'],
    ['Night Owl of the Crew', 'NC'],
    ['joana.silva@example.org', 'J'],
    ['@maria', 'M'],
    ['12 monkeys', '1M'],
    ['-- x', 'X'],
    ['???', '?'],
    ['élan vital', 'ÉV'],
    ['𝓐lice 𝓑ob', '𝓐𝓑'],
    ['😀 😀', '😀'],
    ['𐐨ero', '𐐀'],
  ])('%j gives %j', (name, out) => expect(avatarInitials(name)).toBe(out));

  it('never returns half of a surrogate pair', () => {
    for (const name of ['𝓐lice 𝓑ob', '😀 x', '𐐨']) {
      expect(avatarInitials(name)).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
    }
  });
});

describe('initialLetter', () => {
  it.each([
    ['  café', 'C'],
    ['', '?'],
    ['   ', '?'],
    [null, '?'],
    ['𝓐rena', '𝓐'],
  ])('%j gives %j', (name, out) => expect(initialLetter(name)).toBe(out));
});

describe('userDisplayName', () => {
  it.each([
    [{ username: '  Ana  ', email: 'a@b.c' }, 'Ana'],
    [{ username: '   ', email: ' a@b.c ' }, ' a@b.c '],
    [{ username: '', email: '' }, '?'],
    [{}, '?'],
    [undefined, '?'],
    [null, '?'],
  ])('%j gives %j', (user, out) => expect(userDisplayName(user)).toBe(out));
});

describe('mediaUrl', () => {
  const base = 'https://chat.test';
  it.each([
    ['user', 42, 0, `${base}/storage/img/profile/42.webp`],
    ['user', 42, 1700000000000, `${base}/storage/img/profile/42.webp?t=1700000000000`],
    ['server', 7, 0, `${base}/storage/img/server/7.webp`],
    ['server', '7', 0, `${base}/storage/img/server/7.webp`],
    ['user', 0, 0, ''],
    ['user', -1, 0, ''],
    ['user', 'abc', 0, ''],
    ['user', '', 0, ''],
    ['user', undefined, 0, ''],
    ['user', null, 0, ''],
    ['channel', 3, 0, ''],
  ])('%s %j bust %j', (kind, id, cacheBust, out) => {
    expect(mediaUrl(kind, id, { cacheBust }, base)).toBe(out);
  });
});
