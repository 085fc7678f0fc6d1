// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createLoadOrder } from './loadOrder';

describe('createLoadOrder', () => {
  it('applies an answer only when no later one was applied', () => {
    const order = createLoadOrder();
    const first = order.issue();
    const second = order.issue();
    expect(order.take(second)).toBe(true);
    expect([order.live(first), order.take(first)]).toEqual([false, false]);
    const third = order.issue();
    expect([order.live(third), order.take(third)]).toEqual([true, true]);
  });

  it('a change made here makes every load sent before it stale, and none sent after', () => {
    const order = createLoadOrder();
    const before = order.issue();
    order.supersede();
    const after = order.issue();
    expect([order.live(before), order.take(before)]).toEqual([false, false]);
    expect(order.take(after)).toBe(true);
  });
});
