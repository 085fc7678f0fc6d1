import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import ProfileAvatarCropModal from './ProfileAvatarCropModal.vue';

let drawCalls: unknown[][];
let toBlobAnswers: Record<string, Blob | null>;
let pendingBlobCallbacks: (() => void)[];

beforeEach(() => {
  drawCalls = [];
  pendingBlobCallbacks = [];
  toBlobAnswers = { 'image/webp': new Blob(['w'], { type: 'image/webp' }), 'image/png': new Blob(['p'], { type: 'image/png' }) };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return { drawImage: (...args: unknown[]) => drawCalls.push([this.width, this.height, ...args]) } as unknown as CanvasRenderingContext2D;
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (cb: BlobCallback, type?: string) {
    pendingBlobCallbacks.push(() => cb(toBlobAnswers[type ?? ''] ?? null));
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

async function openWithImage(props: Record<string, unknown> = {}, natural = { w: 1000, h: 500 }) {
  const w = mount(ProfileAvatarCropModal, { props: { open: true, imageSrc: 'blob:x', ...props }, attachTo: document.body });
  await nextTick();
  const img = document.body.querySelector('.crop-img') as HTMLImageElement;
  Object.defineProperty(img, 'naturalWidth', { value: natural.w });
  Object.defineProperty(img, 'naturalHeight', { value: natural.h });
  Object.defineProperty(img, 'complete', { value: true });
  img.dispatchEvent(new Event('load'));
  await nextTick();
  return { w, img };
}

const button = (label: string) =>
  Array.from(document.body.querySelectorAll('button')).find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label)!;
const zoomText = () => document.body.querySelector('.crop-zoom__label')!.textContent;

async function settleBlobs() {
  while (pendingBlobCallbacks.length) {
    pendingBlobCallbacks.shift()!();
    await flushPromises();
  }
}

describe('ProfileAvatarCropModal', () => {
  it('exports the centre square straight from the source into 512 x 512, once per click', async () => {
    const { w } = await openWithImage();
    const save = button('Guardar');
    save.click();
    save.click();
    await nextTick();
    await settleBlobs();
    expect(drawCalls).toHaveLength(1);
    const [cw, ch, source, ...rect] = drawCalls[0];
    expect([cw, ch]).toEqual([512, 512]);
    expect(source).toBeInstanceOf(HTMLImageElement);
    expect(rect).toEqual([250, 0, 500, 500, 0, 0, 512, 512]);
    const confirms = w.emitted('confirm')!;
    expect(confirms).toHaveLength(1);
    expect((confirms[0][0] as Blob).type).toBe('image/webp');
  });

  it('falls back to PNG, and emits nothing when neither encoder answers', async () => {
    toBlobAnswers['image/webp'] = null;
    const { w } = await openWithImage();
    button('Guardar').click();
    await settleBlobs();
    expect((w.emitted('confirm')![0][0] as Blob).type).toBe('image/png');
    toBlobAnswers['image/png'] = null;
    button('Guardar').click();
    await settleBlobs();
    expect(w.emitted('confirm')).toHaveLength(1);
  });

  it('zooms by buttons and wheel about the centre, clamped to 100–300 %', async () => {
    await openWithImage();
    expect(zoomText()).toBe('100%');
    expect(button('Afastar').disabled).toBe(true);
    button('Aproximar').click();
    await nextTick();
    expect(zoomText()).toBe('112%');
    const viewport = document.body.querySelector('.crop-viewport')!;
    viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: 1, cancelable: true }));
    await nextTick();
    expect(zoomText()).toBe('108%');
    for (let i = 0; i < 20; i += 1) button('Aproximar').click();
    await nextTick();
    expect(zoomText()).toBe('300%');
    expect(button('Aproximar').disabled).toBe(true);
  });

  it('while uploading: every control disabled, "A enviar…", and closing requests ignored', async () => {
    const { w } = await openWithImage({ uploading: true, mode: 'server' });
    expect(Array.from(document.body.querySelectorAll('button')).every((b) => b.disabled)).toBe(true);
    expect(button('A enviar…')).toBeTruthy();
    expect(document.body.querySelector('#avatar-crop-title')!.textContent).toBe('Ajustar ícone do servidor');
    (document.body.querySelector('.crop-backdrop') as HTMLElement).click();
    document.body.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('close')).toBeUndefined();
  });

  it.each([
    ['the close button', () => button('Fechar').click()],
    ['Cancelar', () => button('Cancelar').click()],
    ['a backdrop click', () => (document.body.querySelector('.crop-backdrop') as HTMLElement).click()],
    ['Escape inside the dialog', () => button('Guardar').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])('%s asks to close', async (_, act) => {
    const { w } = await openWithImage();
    act();
    expect(w.emitted('close')).toHaveLength(1);
  });

  it.each([
    ['Cancelar', async () => button('Cancelar').click()],
    ['Escape', async () => button('Guardar').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a backdrop click', async () => (document.body.querySelector('.crop-backdrop') as HTMLElement).click()],
  ])('%s during the encode: the cropper emits no image', async (_, cancel) => {
    const { w } = await openWithImage();
    button('Guardar').click();
    await nextTick();
    expect(pendingBlobCallbacks).toHaveLength(1);
    await cancel();
    expect(w.emitted('close')).toHaveLength(1);
    await settleBlobs();
    expect(w.emitted('confirm')).toBeUndefined();
  });

  it('closed by its owner during the encode and opened again: the old encode emits nothing', async () => {
    toBlobAnswers['image/webp'] = null;
    const { w } = await openWithImage();
    button('Guardar').click();
    await nextTick();
    await w.setProps({ open: false });
    await w.setProps({ open: true });
    await settleBlobs();
    expect(w.emitted('confirm')).toBeUndefined();
    expect(drawCalls).toHaveLength(1);
  });

  it('a click inside the dialog does not close it; Guardar waits for a fitted image', async () => {
    const w = mount(ProfileAvatarCropModal, { props: { open: true, imageSrc: 'blob:y' }, attachTo: document.body });
    await nextTick();
    (document.body.querySelector('.crop-hint') as HTMLElement).click();
    expect(w.emitted('close')).toBeUndefined();
    expect(button('Guardar').disabled).toBe(true);
  });
});
