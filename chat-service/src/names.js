// Name rules: how a name is stored, and how user names are told apart, by what a reader sees,
// not by their code points.

import unhomoglyph from 'unhomoglyph';

// Emoji sequences keep their joiners and presentation selectors: a pictograph, then pictographs
// joined by ZWJ, each with an optional skin-tone modifier or VS-16; or a keycap.
const EMOJI_SEQUENCE = '\\p{Extended_Pictographic}[\\p{Emoji_Modifier}\\uFE0F]?(?:\\u200D\\p{Extended_Pictographic}[\\p{Emoji_Modifier}\\uFE0F]?)*|[0-9#*]\\uFE0F\\u20E3';
// Characters that draw nothing or change how the text around them is drawn: controls, format
// characters (bidirectional controls, zero-width characters, the soft hyphen), the other
// default-ignorable ones (combining grapheme joiner, fillers, variation selectors), line and
// paragraph separators, and the braille blank.
const HIDDEN = '[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}\\p{Default_Ignorable_Code_Point}\\u2800]';

const HIDDEN_OUTSIDE_EMOJI = new RegExp(`(${EMOJI_SEQUENCE})|${HIDDEN}`, 'gu');
const HIDDEN_ANYWHERE = new RegExp(HIDDEN, 'gu');

/** A name as stored: trimmed, runs of white space as one blank (a page draws a run as one). */
export const tidyName = (text) => text.trim().replace(/\s+/g, ' ');

/** Whether the name holds a hidden character (see HIDDEN) outside an emoji sequence. */
export function hasHiddenCharacter(name) {
  for (const m of name.matchAll(HIDDEN_OUTSIDE_EMOJI)) if (!m[1]) return true;
  return false;
}

// A dot above on a dotless j draws the j itself. (Unicode's confusables data takes the dotless i
// for an i already, but leaves the dotless j out.)
const DOTLESS_J_UNDER_DOT = /\u0237(?=\p{M}*\u0307)/gu;

/**
 * Compatibility forms as their plain letters, letter case folded (upper then lower case, so that
 * ß and ss, ı and i meet). Upper-cased the Lithuanian way, which drops a dot above that follows a
 * soft-dotted letter (i, j, і, ј, …): the mark stands in for the letter's own dot, so i̇ reads as i.
 */
const foldCase = (text) => text.normalize('NFKC').toLocaleUpperCase('lt').toLowerCase().normalize('NFKC');

/** The confusable skeleton of Unicode's confusables data: NFD, each character as its prototype, NFD. */
const skeleton = (text) => unhomoglyph(text.normalize('NFD')).normalize('NFD');

/**
 * The keys under which two names look alike, each without hidden characters, runs of white space
 * as one blank: the skeleton of the name in small letters (folded again after it: a prototype may
 * be a capital, as O for the digit zero); the skeleton of the name in capitals (a capital of another
 * script can have a Latin twin where its small letter has none: Cyrillic Т, Greek Β); and the
 * skeleton of the name as typed (a capital I draws as a small l, which either fold would split).
 */
export function usernameKeys(name) {
  const visible = name.replace(HIDDEN_ANYWHERE, '').normalize('NFKC');
  const small = tidyName(foldCase(skeleton(foldCase(visible)).replace(DOTLESS_J_UNDER_DOT, 'j')));
  const capitals = tidyName(skeleton(visible.toLocaleUpperCase('lt')).normalize('NFC'));
  const typed = tidyName(skeleton(visible).normalize('NFC'));
  return [small, capitals, typed];
}
