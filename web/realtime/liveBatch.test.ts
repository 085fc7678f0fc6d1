import { describe, expect, it } from 'vitest';
import { createLiveBatch, type Schedule } from './liveBatch';

/** A hand-run clock: tasks wait in due order, and `advance` runs each as its own task. */
function fakeClock() {
  let now = 0;
  let seq = 0;
  const tasks: { due: number; seq: number; run: () => void }[] = [];
  const schedule: Schedule = (run, ms) => {
    tasks.push({ due: now + ms, seq: (seq += 1), run });
  };
  const next = () => {
    tasks.sort((a, b) => a.due - b.due || a.seq - b.seq);
    const task = tasks.shift()!;
    now = Math.max(now, task.due);
    task.run();
  };
  /** Runs the tasks due within `ms`, each as its own task. */
  const advance = (ms: number) => {
    const until = now + ms;
    while (tasks.some((t) => t.due <= until)) next();
    now = until;
  };
  /** Runs the next task only, whenever it is due. */
  const step = next;
  return { schedule, advance, step, waiting: () => tasks.length };
}

function batchOf(perTask: number, apply?: (item: number, applied: number[]) => void) {
  const clock = fakeClock();
  const applied: number[] = [];
  /** What each task applied. */
  const perRun: number[][] = [];
  let current: number[] | null = null;
  const batch = createLiveBatch<number>({
    apply: (item) => {
      if (!current) perRun.push((current = []));
      current.push(item);
      apply?.(item, applied);
      applied.push(item);
    },
    windowMs: 16,
    perTask,
    schedule: (run, ms) =>
      clock.schedule(() => {
        current = null;
        run();
      }, ms),
  });
  return { batch, clock, applied, perRun };
}

describe('live batch', () => {
  it('holds a burst for the window, then applies it in arrival order', () => {
    const { batch, clock, applied } = batchOf(10);
    for (const id of [5, 3, 4]) batch.push(id);
    clock.advance(15);
    expect(applied).toEqual([]);
    expect(batch.pending()).toBe(3);
    clock.advance(1);
    expect(applied).toEqual([5, 3, 4]);
    expect(batch.pending()).toBe(0);
    expect(clock.waiting()).toBe(0);
  });

  it.each([
    [1, 1, [[1]]],
    [10, 4, [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10]]],
    [8, 4, [[1, 2, 3, 4], [5, 6, 7, 8]]],
    [3, 0, [[1], [2], [3]]],
  ])('%i items at %i per task are applied in tasks of at most that many', (count, perTask, runs) => {
    const { batch, clock, applied, perRun } = batchOf(perTask);
    for (let id = 1; id <= count; id += 1) batch.push(id);
    clock.advance(16);
    expect(perRun).toEqual(runs);
    expect(applied).toEqual(runs.flat());
    expect(clock.waiting()).toBe(0);
  });

  it('the rest of a burst goes on in the next tasks without waiting another window', () => {
    const { batch, clock, perRun } = batchOf(2);
    for (let id = 1; id <= 5; id += 1) batch.push(id);
    clock.advance(16);
    expect(perRun).toHaveLength(3);
  });

  it('items arriving while a burst is being applied follow it in order, none lost or doubled', () => {
    const { batch, clock, applied } = batchOf(3);
    for (let id = 1; id <= 4; id += 1) batch.push(id);
    clock.step();
    expect(applied).toEqual([1, 2, 3]);
    // The rest of the burst waits in the next task; what arrives meanwhile queues behind it.
    for (let id = 5; id <= 8; id += 1) batch.push(id);
    expect(clock.waiting()).toBe(1);
    clock.step();
    expect(applied).toEqual([1, 2, 3, 4, 5, 6]);
    batch.push(9);
    clock.advance(0);
    expect(applied).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(clock.waiting()).toBe(0);
    // Once drained, the next item opens a new window.
    batch.push(10);
    clock.advance(15);
    expect(applied).toHaveLength(9);
    clock.advance(1);
    expect(applied.at(-1)).toBe(10);
  });

  it('an item whose apply throws is dropped; the others and later bursts still apply', () => {
    const { batch, clock, applied } = batchOf(2, (item) => {
      if (item === 2) throw new Error('bad item');
    });
    for (let id = 1; id <= 4; id += 1) batch.push(id);
    clock.advance(16);
    expect(applied).toEqual([1, 3, 4]);
    batch.push(5);
    clock.advance(16);
    expect(applied).toEqual([1, 3, 4, 5]);
  });

  it('an item pushed by an apply is applied after the ones already waiting', () => {
    const pushed: number[] = [];
    const { batch, clock, applied } = batchOf(10, (item) => {
      if (item === 1) {
        batch.push(99);
        pushed.push(99);
      }
    });
    batch.push(1);
    batch.push(2);
    clock.advance(16);
    expect(pushed).toEqual([99]);
    expect(applied).toEqual([1, 2, 99]);
  });
});
