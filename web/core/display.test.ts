// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { avatarInitials, initialLetter, isolatedName, mediaUrl, shownName, userDisplayName, visibleText } from './display';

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
    [{ username: '\u202Eonurb', email: 'x@y.z' }, '⟦U+202E⟧onurb'],
    [{ username: ' \u202E\u2066 ', email: 'x@y.z' }, '⟦U+202E⟧⟦U+2066⟧'],
    [{ username: '', email: 'x\u202D@y.z' }, 'x⟦U+202D⟧@y.z'],
    [{ username: '\uFEFFbruno\u00A0', email: 'x@y.z' }, '⟦U+FEFF⟧bruno⟦U+00A0⟧'],
  ])('%j gives %j', (user, out) => expect(userDisplayName(user)).toBe(out));
});

describe('visibleText', () => {
  it.each([
    ['bruno', 'bruno'],
    ['bru\u200Bno', 'bru⟦U+200B⟧no'],
    ['\u2067bruno\u2069', '⟦U+2067⟧bruno⟦U+2069⟧'],
    ['bru\u00ADno\u034F', 'bru⟦U+00AD⟧no⟦U+034F⟧'],
    ['a\tb\u2028c', 'a⟦U+0009⟧b⟦U+2028⟧c'],
    ['ana  silva', 'ana ⟦U+0020⟧silva'],
    ['ana\u3000silva', 'ana⟦U+3000⟧silva'],
    ['bruno\u{E0041}', 'bruno⟦U+E0041⟧'],
    ['bru⟦U+200B⟧no', 'bru⟦U+27E6⟧U+200B⟧no'],
    // Joiners and presentation selectors inside emoji sequences stay; anywhere else they are marked.
    ['ana 👩‍💻', 'ana 👩‍💻'],
    ['👍🏽‍👍', '👍🏽‍👍'],
    ['❤️ana 1️⃣', '❤️ana 1️⃣'],
    ['ana\u200D👩', 'ana⟦U+200D⟧👩'],
    ['👩\u200D', '👩⟦U+200D⟧'],
    ['bruno\uFE0F', 'bruno⟦U+FE0F⟧'],
    [null, ''],
    [7, ''],
  ])('%j gives %j', (text, out) => expect(visibleText(text)).toBe(out));
});

describe('names that could pass for another', () => {
  // Each a different name; many of them drawn exactly like "bruno" or "ana silva" by a rule that drops what it cannot show.
  const names = [
    'bruno', '\u202Dbruno', '\u202Ebruno', '\u2067bruno\u2069', 'bru\u200Bno', 'bru\u2060no', 'bru\u00ADno', 'bru\u034Fno',
    'bruno\u200E', 'bruno\u200F', 'bru\u0007no', 'bru\u2028no', 'bru\uFEFFno', 'bru\u3164no', 'bruno\u2800', 'bruno\uFE0F',
    'bruno\u2061', 'bruno\u180E', 'BRUNO', 'ｂｒｕｎｏ', 'bru⟦U+200B⟧no', 'ana silva', 'ana  silva', 'ana\u00A0silva',
    'ana\u2009silva', 'dev 👩‍💻', 'dev 👩💻', 'dev 👩\u200C💻',
  ];
  /** The pairs of different names that `show` draws alike; a page draws a run of blanks as one. */
  function alike(show: (name: string) => string): string[][] {
    const drawn = (name: string) => show(name).replace(/ {2,}/g, ' ');
    const pairs = names.flatMap((a, i) => names.slice(i + 1).map((b) => [a, b]));
    return pairs.filter(([a, b]) => drawn(a) === drawn(b));
  }

  it('every two of them are shown differently, as user names and in e-mail addresses', () => {
    expect(alike((name) => userDisplayName({ username: name, email: 'same@example.test' }))).toEqual([]);
    expect(alike((name) => userDisplayName({ username: '', email: `${name}@example.test` }))).toEqual([]);
  });

  it('shows nothing hidden: every character left is drawn, or part of an emoji sequence', () => {
    for (const name of names) {
      const shown = userDisplayName({ username: name }).replace(/\p{Extended_Pictographic}(\u200D\p{Extended_Pictographic})*/gu, '');
      expect(shown).not.toMatch(/[\p{C}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800]/u);
    }
  });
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
