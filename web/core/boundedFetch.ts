// Every request to the chat service has an upper bound on its whole exchange, so that a service
// that never answers, or stops in the middle of an answer, ends the operation instead of
// leaving it (and its busy flag) pending.
import { NoAnswerError } from './apiErrors';

/** Bound on one call to the chat service, from sending to the last byte of the answer. */
export const SERVICE_CALL_TIMEOUT_MS = 15000;

/**
 * Runs work with an abort signal that fires after ms; the signal covers the whole exchange
 * (answer and body), and an abort rejects like a network failure.
 */
export async function withDeadline<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new Error('Request timed out')), ms);
  try {
    return await work(ctrl.signal);
  } finally {
    clearTimeout(timer);
  }
}

/** The work's result, or a rejection as soon as the signal aborts, whichever comes first. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) reject(signal.reason);
    signal.addEventListener('abort', () => reject(signal.reason), { once: true });
    work.then(resolve, reject);
  });
}

function joinSignals(own: AbortSignal, caller: AbortSignal | null | undefined): AbortSignal {
  return caller ? AbortSignal.any([own, caller]) : own;
}

/** An answer of the chat service whose body has been read whole. */
export type ServiceAnswer = Pick<Response, 'ok' | 'status' | 'json'>;

/** The answer's status and its body text; the body is parsed when asked for, like a Response's. */
function bufferedAnswer(status: number, text: string): ServiceAnswer {
  return {
    ok: status >= 200 && status <= 299,
    status,
    json: async () => JSON.parse(text),
  };
}

/**
 * fetch with the answer read whole within ms. No answer, an answer past the bound and a body
 * cut short all reject with NoAnswerError. The body is kept as text rather than copied into a
 * second Response: one answer per call keeps the browser's per-request objects to one set.
 */
export function boundedFetch(url: string, init: RequestInit = {}, ms = SERVICE_CALL_TIMEOUT_MS): Promise<ServiceAnswer> {
  return withDeadline(ms, async (signal) => {
    try {
      const res = await fetch(url, { ...init, signal: joinSignals(signal, init.signal) });
      return bufferedAnswer(res.status, await untilAborted(res.text(), signal));
    } catch (err) {
      throw new NoAnswerError(err);
    }
  });
}
