// Items that arrive in bursts, applied in arrival order a bounded number per task: the first of a
// burst waits a short window so that the burst is applied together, and a burst larger than one
// task's share goes on in the following tasks, so no task grows with the size of the burst.

/** Runs `run` once after `ms` milliseconds, as a task of its own. */
export type Schedule = (run: () => void, ms: number) => void;

export interface LiveBatchOptions<T> {
  /** Applies one item; what it throws is dropped and the others still apply. */
  apply: (item: T) => void;
  /** How long the first item of a burst waits for the rest of it. */
  windowMs: number;
  /** Items applied per task at most. */
  perTask: number;
  schedule?: Schedule;
}

export interface LiveBatch<T> {
  push(item: T): void;
  /** Items received and not applied yet. */
  pending(): number;
}

const timerSchedule: Schedule = (run, ms) => {
  setTimeout(run, ms);
};

export function createLiveBatch<T>({ apply, windowMs, perTask, schedule = timerSchedule }: LiveBatchOptions<T>): LiveBatch<T> {
  let queue: T[] = [];
  // Index of the next item to apply: the queue is consumed from its head without moving the rest.
  let head = 0;
  let scheduled = false;

  function flush(): void {
    const end = Math.min(queue.length, head + Math.max(1, perTask));
    while (head < end) {
      const item = queue[head];
      head += 1;
      try {
        apply(item);
      } catch {
        // One bad item does not hold back the others.
      }
    }
    if (head < queue.length) {
      schedule(flush, 0);
      return;
    }
    queue = [];
    head = 0;
    scheduled = false;
  }

  return {
    push(item) {
      queue.push(item);
      if (scheduled) return;
      scheduled = true;
      schedule(flush, windowMs);
    },
    pending: () => queue.length - head,
  };
}
