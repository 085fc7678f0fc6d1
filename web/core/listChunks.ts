// A long list shown as fixed runs of items: a run that is full never changes when items are
// appended, so the view re-renders only the last one.

/** Items per run. */
export const CHUNK_SIZE = 64;

/**
 * Runs per block of a long card. The browser checks every element that skips its rendering on
 * each frame; closed blocks that skip as a whole keep that work to a few blocks and the runs of
 * the open one.
 */
export const BLOCK_RUNS = 8;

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

/**
 * End of the part of a list from start that holds size items: a closed part is full, the open
 * one (the list's last) ends at the list's length. Only the open part depends on the length.
 */
export function partEnd(start: number, size: number, open: boolean, length: number): number {
  return open ? Math.min(start + size, length) : start + size;
}

/** The indexes start, start + 1, …, end - 1. */
export function rangeIndexes(start: number, end: number): number[] {
  return Array.from({ length: Math.max(0, end - start) }, (_, i) => start + i);
}
