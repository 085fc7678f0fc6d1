// The client's one rule for ids of servers, channels, users and messages: an id is an integer of at
// least 1, given as a number or as numeric text; anything else is no id, and no id matches anything.

/** The id as a number, or null when the value is missing or is no id. */
export function toId(value: unknown): number | null {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
  else return null;
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

/** Whether both values are ids and the same one; a missing id matches nothing, not even another. */
export function sameId(a: unknown, b: unknown): boolean {
  const x = toId(a);
  return x !== null && x === toId(b);
}

/** An id that is already a number, as a request path takes it. */
export function isPositiveId(value: unknown): value is number {
  return typeof value === 'number' && toId(value) === value;
}
