// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chunkRanges, partEnd, rangeIndexes } from './listChunks';

describe('list chunks', () => {
  it.each([
    [0, 3, []],
    [2, 3, [[0, 2]]],
    [3, 3, [[0, 3]]],
    [7, 3, [[0, 3], [3, 6], [6, 7]]],
  ])('%i items in runs of %i', (length, size, ranges) => {
    expect(chunkRanges(length, size).map((r) => [r.start, r.end])).toEqual(ranges);
  });

  it.each([
    [4, 4, false, 6, 8],
    [4, 4, true, 6, 6],
    [4, 4, true, 20, 8],
  ])('part from %i of %i (open: %s) in a list of %i ends at %i', (start, size, open, length, end) => {
    expect(partEnd(start, size, open, length)).toBe(end);
  });

  it.each([
    [0, 0, []],
    [3, 6, [3, 4, 5]],
    [5, 4, []],
  ])('indexes from %i to %i', (start, end, indexes) => {
    expect(rangeIndexes(start, end)).toEqual(indexes);
  });
});
