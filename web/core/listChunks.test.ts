// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chunkRanges, rangeIndexes } from './listChunks';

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
    [0, 0, []],
    [3, 6, [3, 4, 5]],
    [5, 4, []],
  ])('indexes from %i to %i', (start, end, indexes) => {
    expect(rangeIndexes(start, end)).toEqual(indexes);
  });
});
