// The order of a list's loads: an answer is applied only when no later load of the list has been
// applied, and a change this client made to the list makes every load sent before it stale.

export interface LoadOrder {
  /** Tags a load as it goes out. */
  issue(): number;
  /** Whether the answer to this load may still be applied (its failure shown). */
  live(tag: number): boolean;
  /** Claims the list for this load's answer; false when a later answer or a change owns it. */
  take(tag: number): boolean;
  /** The list was changed here: every load sent until now is stale. */
  supersede(): void;
}

export function createLoadOrder(): LoadOrder {
  let issued = 0;
  let floor = 0;
  return {
    issue: () => ++issued,
    live: (tag) => tag > floor,
    take(tag) {
      if (tag <= floor) return false;
      floor = tag;
      return true;
    },
    supersede() {
      floor = ++issued;
    },
  };
}
