// The tile that shows one watched remote screen: video, full-screen button and close button.
// Built in code because the engine owns these elements, not a component template.
import { attachTooltip, detachTooltip } from '../core/tooltip';

export const TILE_CLASS = 'remote-video-wrap';
export const TILE_FULLSCREEN_CLASS = 'remote-video-wrap--fullscreen';
const FULLSCREEN_BTN_CLASS = 'remote-video-fullscreen-btn';
const UNWATCH_BTN_CLASS = 'remote-video-unwatch-btn';
const SVG_NS = 'http://www.w3.org/2000/svg';

interface TileElement extends HTMLDivElement {
  _vkRemoveFullscreenListener?: () => void;
}

type FullscreenDoc = Document & {
  webkitFullscreenElement?: Element | null;
  webkitExitFullscreen?: () => Promise<void> | void;
};
type FullscreenEl = HTMLElement & {
  webkitRequestFullscreen?: () => Promise<void> | void;
  webkitRequestFullScreen?: () => Promise<void> | void;
};
type NativeVideo = HTMLVideoElement & { webkitEnterFullscreen?: () => void };

const fullscreenElement = (): Element | null => {
  const d = document as FullscreenDoc;
  return d.fullscreenElement ?? d.webkitFullscreenElement ?? null;
};

const swallow = (run: () => unknown) => {
  try {
    const r = run();
    if (r && typeof (r as Promise<void>).catch === 'function') (r as Promise<void>).catch(() => undefined);
  } catch {
    // Full-screen requests may be refused.
  }
};

function exitFullscreen(): void {
  const d = document as FullscreenDoc;
  swallow(() => (d.exitFullscreen ? d.exitFullscreen() : d.webkitExitFullscreen?.()));
}

export function findScreenTile(parent: Element, userId: number): TileElement | null {
  for (const el of parent.querySelectorAll<TileElement>(`.${TILE_CLASS}`)) {
    if (el.getAttribute('data-remote-user') === String(userId)) return el;
  }
  return null;
}

function tileVideo(tile: Element): HTMLVideoElement | null {
  return tile.querySelector('video');
}

function crossIcon(): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries({
    width: '18',
    height: '18',
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  }))
    svg.setAttribute(k, v);
  for (const [x1, y1, x2, y2] of [
    [18, 6, 6, 18],
    [6, 6, 18, 18],
  ]) {
    const line = document.createElementNS(SVG_NS, 'line');
    line.setAttribute('x1', String(x1));
    line.setAttribute('y1', String(y1));
    line.setAttribute('x2', String(x2));
    line.setAttribute('y2', String(y2));
    svg.appendChild(line);
  }
  return svg;
}

export function addFullscreenButton(tile: TileElement): void {
  if (tile.querySelector(`.${FULLSCREEN_BTN_CLASS}`)) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = FULLSCREEN_BTN_CLASS;
  btn.textContent = 'Tela cheia';
  const isFull = () => fullscreenElement() === tile;
  const update = () => {
    const full = isFull();
    btn.setAttribute('aria-label', full ? 'Sair da tela cheia' : 'Tela cheia');
    btn.setAttribute('aria-pressed', full ? 'true' : 'false');
    tile.classList.toggle(TILE_FULLSCREEN_CLASS, full);
  };
  document.addEventListener('fullscreenchange', update);
  document.addEventListener('webkitfullscreenchange', update);
  tile._vkRemoveFullscreenListener = () => {
    document.removeEventListener('fullscreenchange', update);
    document.removeEventListener('webkitfullscreenchange', update);
  };
  btn.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (isFull()) {
      exitFullscreen();
      return;
    }
    const el = tile as FullscreenEl;
    const video = tileVideo(tile) as NativeVideo | null;
    const nativeVideo = () => swallow(() => video?.webkitEnterFullscreen?.());
    const requestFn = el.requestFullscreen ?? el.webkitRequestFullscreen ?? el.webkitRequestFullScreen;
    if (!requestFn) {
      nativeVideo();
      return;
    }
    try {
      const r = requestFn.call(el);
      if (r && typeof (r as Promise<void>).catch === 'function') (r as Promise<void>).catch(nativeVideo);
    } catch {
      nativeVideo();
    }
  });
  tile.appendChild(btn);
  update();
  attachTooltip(btn, () => (isFull() ? 'Sair da tela cheia' : 'Tela cheia'), { placement: 'bottom' });
}

export function addUnwatchButton(tile: TileElement, userId: number, onClose: (userId: number) => void): void {
  if (tile.querySelector(`.${UNWATCH_BTN_CLASS}`)) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = UNWATCH_BTN_CLASS;
  btn.setAttribute('aria-label', 'Parar de assistir');
  btn.appendChild(crossIcon());
  btn.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    onClose(Number(userId));
  });
  tile.appendChild(btn);
  attachTooltip(btn, 'Parar de assistir', { placement: 'top' });
}

/** Finds or creates the user's tile in parent and points its video at the stream. */
export function showScreenTileIn(parent: Element, userId: number, stream: MediaStream, onClose: (userId: number) => void): HTMLDivElement {
  let tile = findScreenTile(parent, userId);
  if (!tile) {
    tile = document.createElement('div') as TileElement;
    tile.className = TILE_CLASS;
    tile.setAttribute('data-remote-user', String(userId));
    const video = document.createElement('video');
    video.autoplay = true;
    video.playsInline = true;
    video.muted = true;
    tile.appendChild(video);
    parent.appendChild(tile);
  }
  addFullscreenButton(tile);
  addUnwatchButton(tile, userId, onClose);
  const video = tileVideo(tile);
  if (video && video.srcObject !== stream) video.srcObject = stream;
  return tile;
}

/** Removes the user's tile from parent, leaving full screen first when it holds it. */
export function removeScreenTileIn(parent: Element | null, userId: number): void {
  if (!parent) return;
  const tile = findScreenTile(parent, userId);
  if (tile) removeScreenTile(tile);
}

/** Removes a tile with its document listeners and tooltips, wherever it is (or was) shown. */
export function removeScreenTile(tile: TileElement): void {
  if (fullscreenElement() === tile) exitFullscreen();
  try {
    tile._vkRemoveFullscreenListener?.();
  } catch {
    // Nothing to remove.
  }
  delete tile._vkRemoveFullscreenListener;
  for (const btn of tile.querySelectorAll<HTMLElement>(`.${FULLSCREEN_BTN_CLASS}, .${UNWATCH_BTN_CLASS}`)) detachTooltip(btn);
  const video = tileVideo(tile);
  if (video) video.srcObject = null;
  tile.remove();
}
