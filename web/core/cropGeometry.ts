// Geometry of the square image cropper: fitting, clamping, zooming about the
// viewport's centre, and the source rectangle of the export.

export const CROP_OUTPUT_SIZE = 512;
export const CROP_MIN_ZOOM = 1;
export const CROP_MAX_ZOOM = 3;
export const CROP_ZOOM_STEP = 0.12;
export const CROP_WHEEL_OUT = 0.96;
export const CROP_WHEEL_IN = 1.04;
export const CROP_INITIAL_VIEWPORT = 300;
export const CROP_WEBP_QUALITY = 0.9;
export const CROP_PNG_QUALITY = 0.92;

export interface Size {
  w: number;
  h: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CropFit {
  base: Size;
  zoom: number;
  pan: Point;
}

/** Covers a viewport of side v with the image, shorter side filling it, centred; null for an image below 1 px. */
export function fitCover(v: number, natural: Size): CropFit | null {
  if (natural.w < 1 || natural.h < 1) return null;
  const s = Math.max(v / natural.w, v / natural.h);
  const base = { w: natural.w * s, h: natural.h * s };
  return { base, zoom: 1, pan: { x: (v - base.w) / 2, y: (v - base.h) / 2 } };
}

export function scaledSize(base: Size, zoom: number): Size {
  return { w: base.w * zoom, h: base.h * zoom };
}

/** Keeps the scaled image over the whole viewport. */
export function clampPan(pan: Point, scaled: Size, v: number): Point {
  return {
    x: Math.min(0, Math.max(v - scaled.w, pan.x)),
    y: Math.min(0, Math.max(v - scaled.h, pan.y)),
  };
}

export function clampZoom(z: number): number {
  return Math.min(CROP_MAX_ZOOM, Math.max(CROP_MIN_ZOOM, z));
}

/** Zooms to `target`, keeping the image point under the viewport's centre in place. */
export function zoomAboutCentre(
  state: { base: Size; zoom: number; pan: Point },
  target: number,
  v: number,
): { zoom: number; pan: Point } | null {
  if (state.base.w === 0) return null;
  const zoom = clampZoom(target);
  const c = v / 2;
  const from = scaledSize(state.base, state.zoom);
  const to = scaledSize(state.base, zoom);
  const x = c - ((c - state.pan.x) / from.w) * to.w;
  const y = c - ((c - state.pan.y) / from.h) * to.h;
  return { zoom, pan: clampPan({ x, y }, to, v) };
}

/** The part of the image, in its natural pixels, that the viewport shows. */
export function sourceRect(pan: Point, scaled: Size, v: number, natural: Size): Rect {
  return {
    left: ((0 - pan.x) / scaled.w) * natural.w,
    top: ((0 - pan.y) / scaled.h) * natural.h,
    width: (v / scaled.w) * natural.w,
    height: (v / scaled.h) * natural.h,
  };
}

/** The zoom label: the zoom as a whole percentage. */
export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}
