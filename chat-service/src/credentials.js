// Password hashing and token generation. Tokens are kept only as SHA-256 digests.
import { createCipheriv, createDecipheriv, createHash, randomBytes, randomInt, scrypt, timingSafeEqual } from 'node:crypto';

const KEY_LENGTH = 32;

function scryptAsync(password, salt) {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, KEY_LENGTH, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

/** Returns "scrypt$<salt>$<key>" for the password, both parts base64url. */
export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt);
  return `scrypt$${salt.toString('base64url')}$${key.toString('base64url')}`;
}

export async function verifyPassword(password, stored) {
  if (typeof stored !== 'string') return false;
  const [scheme, saltText, keyText] = stored.split('$');
  if (scheme !== 'scrypt' || !saltText || !keyText) return false;
  const expected = Buffer.from(keyText, 'base64url');
  const actual = await scryptAsync(password, Buffer.from(saltText, 'base64url'));
  return expected.length === actual.length && timingSafeEqual(expected, actual);
}

/** A fresh random opaque token. */
export const newToken = () => randomBytes(32).toString('base64url');

/** The digest under which a token is stored. */
export const tokenDigest = (token) => createHash('sha256').update(String(token)).digest('base64url');

// The key that seals a text for the holder of a token; not the token's digest, which is stored beside it.
const sealKey = (token) => createHash('sha256').update('seal:').update(String(token)).digest();

/** The text encrypted so that only the holder of `token` can open it. */
export function sealFor(token, text) {
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', sealKey(token), iv);
  const data = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
  return { iv, data, tag: cipher.getAuthTag() };
}

/** The text sealed for `token`, or null for any other token. */
export function openWith(token, sealed) {
  try {
    const decipher = createDecipheriv('aes-256-gcm', sealKey(token), sealed.iv);
    decipher.setAuthTag(sealed.tag);
    return Buffer.concat([decipher.update(sealed.data), decipher.final()]).toString('utf8');
  } catch {
    return null;
  }
}

/** A six-digit sign-in code. */
export const newCode = () => String(randomInt(0, 1_000_000)).padStart(6, '0');

export function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}
