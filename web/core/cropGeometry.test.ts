// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  CROP_ZOOM_STEP,
  clampPan,
  fitCover,
  scaledSize,
  sourceRect,
  zoomAboutCentre,
  zoomLabel,
  type Point,
  type Size,
} from './cropGeometry';

const V = 300;
const wide = { w: 1000, h: 500 };

function state(natural: Size) {
  const fit = fitCover(V, natural)!;
  return { natural, base: fit.base, zoom: fit.zoom, pan: fit.pan as Point };
}

describe('fitCover', () => {
  it.each([
    [wide, { w: 600, h: 300 }, { x: -150, y: 0 }],
    [{ w: 500, h: 1000 }, { w: 300, h: 600 }, { x: 0, y: -150 }],
    [{ w: 800, h: 800 }, { w: 300, h: 300 }, { x: 0, y: 0 }],
    [{ w: 100, h: 50 }, { w: 600, h: 300 }, { x: -150, y: 0 }],
  ])('%j covers the viewport', (natural, base, pan) => {
    expect(fitCover(V, natural)).toEqual({ base, zoom: 1, pan });
  });

  it.each([[{ w: 0, h: 10 }], [{ w: 10, h: 0.5 }]])('%j is never fitted', (natural) => {
    expect(fitCover(V, natural)).toBeNull();
  });
});

describe('source rectangle and zoom', () => {
  it.each([
    { zoom: 1, pan: { x: -150, y: 0 }, rect: { left: 250, top: 0, width: 500, height: 500 } },
    { zoom: 2, pan: { x: -450, y: -150 }, rect: { left: 375, top: 125, width: 250, height: 250 } },
  ])('zoom $zoom about the centre', ({ zoom, pan, rect }) => {
    const s = state(wide);
    const next = zoomAboutCentre(s, zoom, V)!;
    expect(next.zoom).toBe(zoom);
    expect(next.pan).toEqual(pan);
    expect(sourceRect(next.pan, scaledSize(s.base, next.zoom), V, wide)).toEqual(rect);
  });

  it('steps by 0.12 and clamps at 3 on the 17th press', () => {
    const s = state(wide);
    const labels: string[] = [];
    for (let i = 0; i < 17; i += 1) {
      const next = zoomAboutCentre(s, s.zoom + CROP_ZOOM_STEP, V)!;
      s.zoom = next.zoom;
      s.pan = next.pan;
      labels.push(zoomLabel(s.zoom));
    }
    expect(labels[0]).toBe('112%');
    expect(labels[15]).not.toBe('300%');
    expect(labels[16]).toBe('300%');
    expect(s.zoom).toBe(3);
  });

  it.each([
    [0.96, 1, '100%'],
    [1.04, 1.04, '104%'],
  ])('a wheel factor %d from zoom 1 gives %d', (factor, zoom, label) => {
    const s = state(wide);
    const next = zoomAboutCentre(s, s.zoom * factor, V)!;
    expect(next.zoom).toBeCloseTo(zoom, 10);
    expect(zoomLabel(next.zoom)).toBe(label);
  });

  it('does nothing before the image is fitted', () => {
    expect(zoomAboutCentre({ base: { w: 0, h: 0 }, zoom: 1, pan: { x: 0, y: 0 } }, 2, V)).toBeNull();
  });
});

describe('clampPan', () => {
  const scaled = { w: 600, h: 300 };
  it.each([
    [{ x: 500, y: 40 }, { x: 0, y: 0 }],
    [{ x: -900, y: -90 }, { x: -300, y: 0 }],
    [{ x: -120, y: 0 }, { x: -120, y: 0 }],
  ])('%j is held at %j', (pan, out) => expect(clampPan(pan, scaled, V)).toEqual(out));
});
