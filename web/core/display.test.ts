// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { avatarInitials, initialLetter, isolatedName, mediaUrl, shownName, userDisplayName } from './display';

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
    ['\u202Eonurb', 'O'],
    [' \u2067\u202B', '?'],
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
    [{ username: '\u202Eonurb', email: 'x@y.z' }, 'onurb'],
    [{ username: ' \u202E\u2066 ', email: 'x\u202D@y.z' }, 'x@y.z'],
  ])('%j gives %j', (user, out) => expect(userDisplayName(user)).toBe(out));
});

describe('shownName', () => {
  it.each([
    ['\u202Eonurb', 'onurb'],
    // Every embedding, override and isolate control goes; marks and other format characters stay.
    ['a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j', 'abcdefghij'],
    ['\u200Fש\u200E\u200D', '\u200Fש\u200E\u200D'],
    ['  Clube  ', '  Clube  '],
    [null, ''],
    [7, ''],
  ])('%j gives %j', (name, out) => expect(shownName(name)).toBe(out));

  it('isolatedName puts the shown name between first-strong isolate marks', () => {
    expect(isolatedName('\u202Eonurb')).toBe('\u2068onurb\u2069');
  });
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
