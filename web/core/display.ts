// Display-name, initials and public image address rules shared by every view.
import { apiBase } from './config';

export interface NamedUser {
  username?: string | null;
  email?: string | null;
}

// Bidirectional embedding, override and isolate controls (LRE to RLO, LRI to PDI): inside a shown name
// they could reverse it or reorder the text around it, so one user could pass for another.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** A server or channel name as it is shown: without bidirectional controls; "" for a non-text. */
export function shownName(name: unknown): string {
  return typeof name === 'string' ? name.replace(BIDI_CONTROLS, '') : '';
}

/**
 * The shown name between first-strong isolate marks, for plain texts that embed a name (dialog
 * questions), so that its direction does not spill into the words around it. Templates use `<bdi>`.
 */
export function isolatedName(name: unknown): string {
  return `\u2068${shownName(name)}\u2069`;
}

// Emoji sequences keep their joiners and presentation selectors: a pictograph, then pictographs
// joined by ZWJ, each with an optional skin-tone modifier or VS-16; or a keycap.
const EMOJI_SEQUENCE = '\\p{Extended_Pictographic}[\\p{Emoji_Modifier}\\uFE0F]?(?:\\u200D\\p{Extended_Pictographic}[\\p{Emoji_Modifier}\\uFE0F]?)*|[0-9#*]\\uFE0F\\u20E3';
// Shown as a mark: what draws nothing or changes how the text around it is drawn (controls, format
// characters such as bidirectional controls, zero-width characters and the soft hyphen, the other
// default-ignorable ones, line and paragraph separators, the braille blank), every space separator
// but the plain blank, a blank after a blank (a page draws a run of them as one), and the mark's
// own opening bracket, so that a text holding a mark cannot pass for a marked one.
const MARKED = '[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}\\p{Default_Ignorable_Code_Point}\\u2800\\u27E6]|(?! )\\p{Zs}|(?<= ) ';
const MARKED_OUTSIDE_EMOJI = new RegExp(`(${EMOJI_SEQUENCE})|${MARKED}`, 'gu');

const mark = (ch: string) => `\u27E6U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}\u27E7`;

/**
 * A user name or e-mail as it is shown: every character of MARKED is written as a mark naming
 * it, "⟦U+200B⟧", so that a hidden character cannot make one text pass for another. "" for a
 * non-text.
 */
export function visibleText(text: unknown): string {
  if (typeof text !== 'string') return '';
  return text.replace(MARKED_OUTSIDE_EMOJI, (m: string, emoji?: string) => (emoji ? m : mark(m)));
}

/** The user name without the plain blanks around it, else the e-mail as it is, else "?"; both as shown (`visibleText`). */
export function userDisplayName(user?: NamedUser | null): string {
  const name = visibleText(typeof user?.username === 'string' ? user.username.replace(/^ +| +$/g, '') : '');
  return name || visibleText(user?.email) || '?';
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function firstLetterOrDigit(text: string): string | undefined {
  // Iterating a string walks whole code points, never half a surrogate pair.
  for (const ch of text) if (LETTER_OR_DIGIT.test(ch)) return ch;
  return undefined;
}

/** One or two initials for an avatar without an image; "?" when there is nothing to show. */
export function avatarInitials(name?: string | null): string {
  let text = shownName(String(name ?? '')).trim();
  if (!text) return '?';
  const at = text.indexOf('@');
  if (at > 0) text = text.slice(0, at);
  const words = text.split(/\s+/).filter(Boolean);
  if (words.length >= 2) {
    const a = firstLetterOrDigit(words[0]);
    const b = firstLetterOrDigit(words[words.length - 1]);
    if (a && b) return Array.from((a + b).toUpperCase()).slice(0, 2).join('');
  }
  const first = firstLetterOrDigit(text);
  if (first) return first.toUpperCase();
  const [ch] = text;
  return ch ? ch.toUpperCase() : '?';
}

/** The first character of the trimmed name, upper-cased; "?" for a blank name. */
export function initialLetter(name?: string | null): string {
  const [ch] = shownName(String(name ?? '')).trim();
  return ch ? ch.toUpperCase() : '?';
}

export type MediaKind = 'user' | 'server';

/**
 * Public address of a profile or server image, with "?t=" and the cache-bust
 * value when it is non-zero; the empty text for an unusable id or kind.
 */
export function mediaUrl(kind: string, id: unknown, options: { cacheBust?: number } = {}, base = apiBase): string {
  if (id === null || id === undefined || id === '') return '';
  const n = Number(id);
  if (!Number.isFinite(n) || n <= 0) return '';
  let path: string;
  if (kind === 'user') path = `/storage/img/profile/${n}.webp`;
  else if (kind === 'server') path = `/storage/img/server/${n}.webp`;
  else return '';
  const bust = options.cacheBust;
  return bust ? `${base}${path}?t=${bust}` : `${base}${path}`;
}
