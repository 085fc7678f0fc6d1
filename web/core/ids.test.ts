// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isPositiveId, sameId, toId } from './ids';

describe('toId', () => {
  it.each([
    [5, 5],
    ['12', 12],
    [' 7 ', 7],
    [0, null],
    ['0', null],
    [-3, null],
    [2.5, null],
    ['', null],
    ['  ', null],
    ['abc', null],
    [null, null],
    [undefined, null],
    [true, null],
    [Number.NaN, null],
    [Infinity, null],
    [2 ** 53, null],
    [{}, null],
  ])('%j -> %j', (value, expected) => {
    expect(toId(value)).toBe(expected);
  });
});

describe('sameId', () => {
  it.each([
    [3, 3, true],
    [3, '3', true],
    [3, 4, false],
    // A missing id matches nothing, not even another missing one.
    [null, null, false],
    [undefined, undefined, false],
    ['', '', false],
    [null, 0, false],
    [0, 0, false],
    ['', 0, false],
    [Number.NaN, Number.NaN, false],
    ['x', 'x', false],
  ])('sameId(%j, %j) is %j', (a, b, same) => {
    expect(sameId(a, b)).toBe(same);
    expect(sameId(b, a)).toBe(same);
  });
});

describe('isPositiveId', () => {
  it.each([[1, true], [0, false], [2.5, false], ['4', false], [-4, false], [null, false]])('isPositiveId(%j)', (v, ok) =>
    expect(isPositiveId(v)).toBe(ok),
  );
});
