import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeScreenTileIn, showScreenTileIn } from './remoteScreenTile';
import { asStream, FakeStream } from './testFakes';

let fullscreenEl: Element | null = null;
Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => fullscreenEl });

function tileIn() {
  const parent = document.createElement('div');
  document.body.appendChild(parent);
  const onClose = vi.fn();
  const stream = asStream(new FakeStream());
  const tile = showScreenTileIn(parent, 4, stream, onClose);
  const fsBtn = tile.querySelector<HTMLButtonElement>('.remote-video-fullscreen-btn')!;
  const video = tile.querySelector('video')!;
  return { parent, tile, fsBtn, video, onClose, stream };
}

const setFullscreen = (el: Element | null) => {
  fullscreenEl = el;
  document.dispatchEvent(new Event('fullscreenchange'));
};

afterEach(() => {
  fullscreenEl = null;
  document.body.innerHTML = '';
  Reflect.deleteProperty(document, 'exitFullscreen');
});

describe('screen tile', () => {
  it('is built once per user with a muted inline video, the two buttons and the cross icon', () => {
    const { parent, tile, video, stream, onClose } = tileIn();
    showScreenTileIn(parent, 4, stream, onClose);
    expect(parent.querySelectorAll('.remote-video-wrap')).toHaveLength(1);
    expect(tile.getAttribute('data-remote-user')).toBe('4');
    expect(tile.firstElementChild).toBe(video);
    expect([video.autoplay, video.playsInline, video.muted]).toEqual([true, true, true]);
    expect(video.srcObject).toBe(stream);
    expect(tile.querySelectorAll('button')).toHaveLength(2);
    const svg = tile.querySelector('.remote-video-unwatch-btn svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.querySelectorAll('line')).toHaveLength(2);
  });

  it('follows the document full-screen state in its label, pressed state and class', () => {
    const { tile, fsBtn } = tileIn();
    expect([fsBtn.getAttribute('aria-label'), fsBtn.getAttribute('aria-pressed')]).toEqual(['Tela cheia', 'false']);
    setFullscreen(tile);
    expect([fsBtn.getAttribute('aria-label'), fsBtn.getAttribute('aria-pressed')]).toEqual(['Sair da tela cheia', 'true']);
    expect(tile.classList.contains('remote-video-wrap--fullscreen')).toBe(true);
    expect(fsBtn.textContent).toBe('Tela cheia');
    setFullscreen(null);
    expect(tile.classList.contains('remote-video-wrap--fullscreen')).toBe(false);
  });

  it('asks for full screen on the tile, falling back to the video when refused; in full screen it leaves it', async () => {
    const { tile, fsBtn, video } = tileIn();
    const request = vi.fn().mockRejectedValue(new Error('refused'));
    const native = vi.fn();
    Object.assign(tile, { requestFullscreen: request });
    Object.assign(video, { webkitEnterFullscreen: native });
    fsBtn.click();
    await Promise.resolve();
    await Promise.resolve();
    expect(request).toHaveBeenCalledTimes(1);
    expect(native).toHaveBeenCalledTimes(1);
    const exit = vi.fn().mockResolvedValue(undefined);
    Object.assign(document, { exitFullscreen: exit });
    setFullscreen(tile);
    fsBtn.click();
    expect(exit).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('the close button reports the user id', () => {
    const { tile, onClose } = tileIn();
    tile.querySelector<HTMLButtonElement>('.remote-video-unwatch-btn')!.click();
    expect(onClose).toHaveBeenCalledWith(4);
  });

  it('removal leaves full screen first, stops following the document and removes the tile', () => {
    const { parent, tile } = tileIn();
    const exit = vi.fn().mockResolvedValue(undefined);
    Object.assign(document, { exitFullscreen: exit });
    setFullscreen(tile);
    removeScreenTileIn(parent, 4);
    expect(exit).toHaveBeenCalledTimes(1);
    expect(parent.querySelector('.remote-video-wrap')).toBeNull();
    setFullscreen(null);
    expect(tile.classList.contains('remote-video-wrap--fullscreen')).toBe(true);
    removeScreenTileIn(parent, 4);
    removeScreenTileIn(null, 4);
  });
});
