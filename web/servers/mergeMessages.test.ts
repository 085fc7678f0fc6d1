import { describe, expect, it } from 'vitest';
import { mergeMessagesById } from './mergeMessages';
import { msg } from './testSupport';

const ids = (list: { id: unknown }[]) => list.map((m) => m.id);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('mergeMessagesById', () => {
  // [shown ids, history ids, merged ids]
  it.each([
    ['nothing shown yet', [], [1, 2, 3], [1, 2, 3]],
    ['an empty history keeps what is shown', [1, 2], [], [1, 2]],
    ['messages missed in a gap fill in between', [1, 2, 7], [1, 2, 3, 4, 5, 6, 7], range(1, 7)],
    ['a live message newer than the history stays last', [1, 2, 9], [1, 2, 3, 4], [1, 2, 3, 4, 9]],
    ['older messages beyond the history window stay first', [1, 2, 3, 4], [3, 4, 5, 6], range(1, 6)],
    ['no overlap at all', [1, 2], [10, 11], [1, 2, 10, 11]],
    ['no overlap, live message after a whole window', [150], range(40, 139), [...range(40, 139), 150]],
    ['the same list twice gives it once', [1, 2, 3], [1, 2, 3], [1, 2, 3]],
    ['44 sent in a one-second gap, 8 of them missed', [...range(1, 36)], [...range(1, 44)], range(1, 44)],
  ])('%s', (_, shown, history, merged) => {
    const out = mergeMessagesById(shown.map((id) => msg(id)), history.map((id) => msg(id)));
    expect(ids(out)).toEqual(merged);
  });

  it('keeps the history copy of a message shown live, and leaves the inputs alone', () => {
    const shown = [msg(1, { body: 'live' })];
    const history = [msg(1, { body: 'stored' }), msg(2)];
    const out = mergeMessagesById(shown, history);
    expect(out.map((m) => m.body)).toEqual(['stored', 'm2']);
    expect(ids(shown)).toEqual([1]);
    expect(ids(history)).toEqual([1, 2]);
  });

  it('matches ids given as numeric text and drops entries without a usable id', () => {
    const out = mergeMessagesById([msg(1), msg('x' as never)], [msg('1' as never), msg(2), null as never]);
    expect(ids(out)).toEqual(['1', 2]);
  });
});
