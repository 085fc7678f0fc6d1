// Reading the chat service's answers: JSON bodies, their `message`, the marker of an ended
// session, and the one rule for what a failed call shows.
import type { ServiceAnswer } from './boundedFetch';

/** Error text of a call whose 401 survived the renewal; never shown to the user. */
export const UNAUTHORIZED = 'Unauthorized';

/** Text of a call refused before sending because a path id is not a positive integer. */
export const INVALID_ID_TEXT = 'Identificador inválido.';

/** A failure whose text is meant for an error line: the service's `message` or a fixed text. */
export class ShownError extends Error {
  override name = 'ShownError';
}

/**
 * A failure shown with the operation's fallback because no answer could be read (no connection,
 * past the bound, a body cut short or not JSON): the service may still have carried the call out.
 */
export class LostAnswerError extends ShownError {
  override name = 'LostAnswerError';
}

/**
 * A call that got no answer to go by: no connection, past its time bound, or a renewal that
 * could not reach the service. Its own text is never shown; the caller's fallback is.
 */
export class NoAnswerError extends Error {
  override name = 'NoAnswerError';
  constructor(cause?: unknown) {
    super('No answer from the service', { cause });
  }
}

export function isUnauthorized(err: unknown): boolean {
  return err instanceof Error && err.message === UNAUTHORIZED;
}

/** The text of a thrown value, as shown in an error line. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The body's non-empty `message`, else the fallback. */
export function messageOf(body: unknown, fallback: string): string {
  if (body && typeof body === 'object') {
    const message = (body as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return fallback;
}

// Errors that already carry the text to show (or the ended-session marker, which callers drop).
function keepsItsText(err: unknown): boolean {
  return err instanceof ShownError || isUnauthorized(err) || (err instanceof Error && err.message === INVALID_ID_TEXT);
}

/**
 * Waits for the answer and reads its body as JSON before looking at the status. A failed answer
 * rejects with its `message` or the fallback; no answer, or a body that is not JSON, rejects with
 * a `LostAnswerError` of the fallback, so no parser or network text reaches the screen. A success
 * gives the body.
 */
export async function expectOk<T = Record<string, unknown>>(answer: ServiceAnswer | Promise<ServiceAnswer>, fallback: string): Promise<T> {
  let res: ServiceAnswer;
  let body: unknown;
  try {
    res = await answer;
  } catch (err) {
    throw keepsItsText(err) ? err : new LostAnswerError(fallback, { cause: err });
  }
  try {
    body = await res.json();
  } catch (err) {
    throw new LostAnswerError(fallback, { cause: err });
  }
  if (!res.ok) throw new ShownError(messageOf(body, fallback));
  return (body ?? {}) as T;
}
