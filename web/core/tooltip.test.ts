import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue';
import { mount } from '@vue/test-utils';
import { attachTooltip, detachTooltip, tooltip, tooltipPlacement, tooltipText } from './tooltip';

const tip = () => document.querySelector('.vk-tooltip') as HTMLElement | null;
const isOpen = () => tip()?.classList.contains('vk-tooltip--open') ?? false;
const tipText = () => tip()?.querySelector('.vk-tooltip__body')?.textContent;

function anchor(rect: Partial<DOMRect> = {}): HTMLElement {
  const el = document.createElement('button');
  const r = { left: 100, top: 100, width: 40, height: 20, ...rect };
  el.getBoundingClientRect = () =>
    ({ ...r, right: r.left + r.width, bottom: r.top + r.height, x: r.left, y: r.top, toJSON: () => r }) as DOMRect;
  document.body.appendChild(el);
  return el;
}

function sizeTooltip(width: number, height: number) {
  const el = tip()!;
  el.getBoundingClientRect = () => {
    const left = parseFloat(el.style.left) || 0;
    const top = parseFloat(el.style.top) || 0;
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  Object.defineProperty(document.documentElement, 'clientWidth', { value: 800, configurable: true });
  Object.defineProperty(document.documentElement, 'clientHeight', { value: 600, configurable: true });
});

afterEach(() => {
  document.body.querySelectorAll('button').forEach((b) => b.dispatchEvent(new Event('mouseleave')));
  vi.advanceTimersByTime(1000);
  vi.useRealTimers();
  document.body.querySelectorAll('button, div:not(.vk-tooltip):not(.vk-tooltip *)').forEach((e) => e.remove());
});

describe('tooltip timers', () => {
  it('shows after 100 ms and hides 60 ms after leaving', () => {
    const a = anchor();
    attachTooltip(a, 'Amigos');
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(99);
    expect(isOpen()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(isOpen()).toBe(true);
    expect(tipText()).toBe('Amigos');
    a.dispatchEvent(new Event('mouseleave'));
    vi.advanceTimersByTime(59);
    expect(isOpen()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(isOpen()).toBe(false);
  });

  it('moving from A to B within 60 ms keeps it open and switches the text after 100 ms', () => {
    const a = anchor();
    const b = anchor({ left: 300 });
    attachTooltip(a, 'A');
    attachTooltip(b, 'B');
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    a.dispatchEvent(new Event('mouseleave'));
    vi.advanceTimersByTime(30);
    b.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(99);
    expect(isOpen()).toBe(true);
    expect(tipText()).toBe('A');
    vi.advanceTimersByTime(1);
    expect(tipText()).toBe('B');
  });

  it('an empty or blank text shows nothing', () => {
    const a = anchor();
    attachTooltip(a, () => '   ');
    a.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(200);
    expect(isOpen()).toBe(false);
  });

  it('keeps the shown text when it becomes empty while open', () => {
    const a = anchor();
    let text = 'Olá';
    attachTooltip(a, () => text);
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    text = '';
    window.dispatchEvent(new Event('resize'));
    expect(tipText()).toBe('Olá');
  });

  it('shows markup as plain text and removes the native title', () => {
    const a = anchor();
    a.title = 'native';
    attachTooltip(a, '<b>x</b>');
    expect(a.hasAttribute('title')).toBe(false);
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    expect(tipText()).toBe('<b>x</b>');
    expect(tip()!.querySelector('b')).toBeNull();
  });

  it('detaching the current anchor closes the tooltip after 60 ms', () => {
    const a = anchor();
    attachTooltip(a, 'x');
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    detachTooltip(a);
    vi.advanceTimersByTime(60);
    expect(isOpen()).toBe(false);
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    expect(isOpen()).toBe(false);
  });
});

describe('tooltip placement', () => {
  function placeOn(a: HTMLElement, placement: 'top' | 'bottom') {
    attachTooltip(a, 'dica', { placement });
    a.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    sizeTooltip(120, 30);
    window.dispatchEvent(new Event('resize'));
    const el = tip()!;
    return {
      left: parseFloat(el.style.left),
      top: parseFloat(el.style.top),
      arrow: parseFloat((el.querySelector('.vk-tooltip__arrow') as HTMLElement).style.left),
      cls: el.className,
    };
  }

  it.each([
    ['centred above', { left: 300, top: 200 }, 'top', { left: 260, top: 160, arrow: 60 }],
    ['below', { left: 300, top: 200 }, 'bottom', { left: 260, top: 230, arrow: 60 }],
    ['held 8 px below the window top', { left: 300, top: 0 }, 'top', { left: 260, top: 8, arrow: 60 }],
    ['held 8 px from the left edge, arrow at the anchor', { left: 0, top: 200, width: 40 }, 'top', { left: 8, top: 160, arrow: 14 }],
    ['held 8 px from the right edge', { left: 780, top: 200, width: 20 }, 'top', { left: 672, top: 160, arrow: 106 }],
    ['held above the window bottom', { left: 300, top: 590 }, 'bottom', { left: 260, top: 562, arrow: 60 }],
  ] as const)('%s', (_, rect, placement, out) => {
    const r = placeOn(anchor(rect), placement);
    expect({ left: r.left, top: r.top, arrow: r.arrow }).toEqual(out);
    expect(r.cls).toContain(`vk-tooltip--${placement}`);
  });
});

describe('tooltip directive', () => {
  it.each([
    [null, ''],
    [false, ''],
    ['x', 'x'],
    [{ text: 5 }, '5'],
    [{ text: null }, ''],
    [7, ''],
  ])('tooltipText(%j)', (v, out) => expect(tooltipText(v)).toBe(out));

  it.each([
    [{ text: 'a', placement: 'bottom' }, 'bottom'],
    [{ text: 'a' }, 'top'],
    ['bottom', 'top'],
  ])('tooltipPlacement(%j)', (v, out) => expect(tooltipPlacement(v)).toBe(out));

  it('follows its value: text to null removes it, null to text adds it', async () => {
    const value = ref<string | null>('Um');
    const Comp = defineComponent({
      setup: () => () => withDirectives(h('button', { class: 'target' }, 'b'), [[tooltip, value.value]]),
    });
    const wrapper = mount(Comp, { attachTo: document.body });
    const el = wrapper.get('.target').element as HTMLElement;
    el.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    expect(tipText()).toBe('Um');
    value.value = null;
    await nextTick();
    vi.advanceTimersByTime(60);
    expect(isOpen()).toBe(false);
    value.value = 'Dois';
    await nextTick();
    el.dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(100);
    expect(tipText()).toBe('Dois');
    wrapper.unmount();
  });
});
