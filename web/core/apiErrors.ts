// Reading the chat service's answers: JSON bodies, their `message`, and the
// marker of an ended session.

/** Error text of a call whose 401 survived the renewal; never shown to the user. */
export const UNAUTHORIZED = 'Unauthorized';

/** Text of a call refused before sending because a path id is not a positive integer. */
export const INVALID_ID_TEXT = 'Identificador inválido.';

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

/** Reads the body as JSON; a body that is not JSON rejects with the parser's own text. */
export async function readJsonBody(res: Response): Promise<unknown> {
  return res.json();
}

/**
 * Reads the body as JSON before looking at the status; a failed answer
 * rejects with its `message` or the fallback, a success gives the body.
 */
export async function expectOk<T = Record<string, unknown>>(res: Response, fallback: string): Promise<T> {
  const body = await readJsonBody(res);
  if (!res.ok) throw new Error(messageOf(body, fallback));
  return (body ?? {}) as T;
}
