// A long list shown as fixed runs of items: a run that is full never changes when items are
// appended, so the view re-renders only the last one.

/** Items per run. */
export const CHUNK_SIZE = 64;

export interface ChunkRange {
  start: number;
  end: number;
}

/** The runs of a list of `length` items, in order; the last one may be short. */
export function chunkRanges(length: number, size = CHUNK_SIZE): ChunkRange[] {
  const ranges: ChunkRange[] = [];
  for (let start = 0; start < length; start += size) ranges.push({ start, end: Math.min(start + size, length) });
  return ranges;
}

/** The indexes start, start + 1, …, end - 1. */
export function rangeIndexes(start: number, end: number): number[] {
  return Array.from({ length: Math.max(0, end - start) }, (_, i) => start + i);
}
