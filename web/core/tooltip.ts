// The one shared tooltip of the page: a directive for templates and two
// functions for elements built in code.
import type { Directive, DirectiveBinding } from 'vue';

export const TOOLTIP_SHOW_DELAY_MS = 100;
export const TOOLTIP_HIDE_DELAY_MS = 60;
const GAP = 10;
const EDGE = 8;
const ARROW_INSET = 14;

export type TooltipPlacement = 'top' | 'bottom';
export type TooltipValue = string | { text?: unknown; placement?: TooltipPlacement } | null | false | undefined;
type TextSource = string | (() => unknown);

interface TooltipRecord {
  getText: () => unknown;
  placement: TooltipPlacement;
}

interface TooltipAnchor extends HTMLElement {
  _vkTooltipState?: TooltipRecord;
  _vkTooltipOnEnter?: () => void;
  _vkTooltipOnLeave?: () => void;
  _vkTooltipBinding?: DirectiveBinding<TooltipValue>;
}

let tipEl: HTMLDivElement | null = null;
let bodyEl: HTMLDivElement | null = null;
let arrowEl: HTMLDivElement | null = null;
let currentAnchor: TooltipAnchor | null = null;
let showTimer: ReturnType<typeof setTimeout> | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let listening = false;

export function tooltipText(value: unknown): string {
  if (value === null || value === false || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    const text = (value as { text?: unknown }).text;
    if (text !== null && text !== undefined) return String(text);
  }
  return '';
}

export function tooltipPlacement(value: unknown): TooltipPlacement {
  if (value && typeof value === 'object' && (value as { placement?: unknown }).placement === 'bottom') return 'bottom';
  return 'top';
}

function ensureElement(): HTMLDivElement {
  if (tipEl) return tipEl;
  tipEl = document.createElement('div');
  tipEl.className = 'vk-tooltip';
  tipEl.setAttribute('role', 'tooltip');
  bodyEl = document.createElement('div');
  bodyEl.className = 'vk-tooltip__body';
  arrowEl = document.createElement('div');
  arrowEl.className = 'vk-tooltip__arrow';
  arrowEl.setAttribute('aria-hidden', 'true');
  tipEl.append(bodyEl, arrowEl);
  document.body.appendChild(tipEl);
  return tipEl;
}

function cancelTimers(): void {
  if (showTimer !== null) clearTimeout(showTimer);
  if (hideTimer !== null) clearTimeout(hideTimer);
  showTimer = null;
  hideTimer = null;
}

function addListeners(): void {
  if (listening) return;
  window.addEventListener('scroll', repositionTooltip, true);
  window.addEventListener('resize', repositionTooltip);
  listening = true;
}

function removeListeners(): void {
  if (!listening) return;
  window.removeEventListener('scroll', repositionTooltip, true);
  window.removeEventListener('resize', repositionTooltip);
  listening = false;
}

function showTooltip(anchor: TooltipAnchor, placement: TooltipPlacement, text: string): void {
  const el = ensureElement();
  bodyEl!.textContent = text;
  el.classList.toggle('vk-tooltip--top', placement === 'top');
  el.classList.toggle('vk-tooltip--bottom', placement === 'bottom');
  el.classList.add('vk-tooltip--open');
  el.style.visibility = 'hidden';
  el.style.left = '0px';
  el.style.top = '0px';

  const a = anchor.getBoundingClientRect();
  const t = el.getBoundingClientRect();
  let top = placement === 'bottom' ? a.bottom + GAP : a.top - t.height - GAP;
  let left = a.left + a.width / 2 - t.width / 2;
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  left = Math.max(EDGE, Math.min(left, vw - t.width - EDGE));
  top = placement === 'bottom' ? Math.min(top, vh - t.height - EDGE) : Math.max(EDGE, top);

  el.style.left = `${Math.round(left)}px`;
  el.style.top = `${Math.round(top)}px`;
  el.style.visibility = 'visible';
  const placed = el.getBoundingClientRect();
  const arrowX = Math.max(ARROW_INSET, Math.min(a.left + a.width / 2 - placed.left, placed.width - ARROW_INSET));
  arrowEl!.style.left = `${Math.round(arrowX)}px`;
  addListeners();
}

function scheduleTooltipShow(anchor: TooltipAnchor): void {
  cancelTimers();
  showTimer = setTimeout(() => {
    showTimer = null;
    const record = anchor._vkTooltipState;
    if (!record) return;
    const text = String(record.getText() ?? '').trim();
    if (!text) return;
    currentAnchor = anchor;
    showTooltip(anchor, record.placement, text);
  }, TOOLTIP_SHOW_DELAY_MS);
}

function scheduleTooltipHide(): void {
  cancelTimers();
  hideTimer = setTimeout(() => {
    hideTimer = null;
    currentAnchor = null;
    removeListeners();
    if (tipEl) {
      tipEl.classList.remove('vk-tooltip--open');
      tipEl.style.visibility = 'hidden';
    }
  }, TOOLTIP_HIDE_DELAY_MS);
}

function repositionTooltip(): void {
  const anchor = currentAnchor;
  if (!anchor || !tipEl?.classList.contains('vk-tooltip--open')) return;
  const record = anchor._vkTooltipState;
  if (!record) return;
  const text = String(record.getText() ?? '').trim();
  if (text) showTooltip(anchor, record.placement, text);
}

/** Gives the element a tooltip; the text may be a function read at each show. */
export function attachTooltip(el: HTMLElement, text: TextSource, options: { placement?: TooltipPlacement } = {}): void {
  const anchor = el as TooltipAnchor;
  detachTooltip(anchor);
  anchor._vkTooltipState = {
    getText: typeof text === 'function' ? text : () => text,
    placement: options.placement === 'bottom' ? 'bottom' : 'top',
  };
  const onEnter = () => scheduleTooltipShow(anchor);
  const onLeave = () => scheduleTooltipHide();
  anchor._vkTooltipOnEnter = onEnter;
  anchor._vkTooltipOnLeave = onLeave;
  anchor.addEventListener('mouseenter', onEnter);
  anchor.addEventListener('focus', onEnter);
  anchor.addEventListener('mouseleave', onLeave);
  anchor.addEventListener('blur', onLeave);
  if (anchor.hasAttribute('title')) anchor.removeAttribute('title');
}

export function detachTooltip(el: HTMLElement): void {
  const anchor = el as TooltipAnchor;
  if (anchor._vkTooltipOnEnter) {
    anchor.removeEventListener('mouseenter', anchor._vkTooltipOnEnter);
    anchor.removeEventListener('focus', anchor._vkTooltipOnEnter);
  }
  if (anchor._vkTooltipOnLeave) {
    anchor.removeEventListener('mouseleave', anchor._vkTooltipOnLeave);
    anchor.removeEventListener('blur', anchor._vkTooltipOnLeave);
  }
  const had = anchor._vkTooltipState !== undefined;
  delete anchor._vkTooltipState;
  delete anchor._vkTooltipOnEnter;
  delete anchor._vkTooltipOnLeave;
  if (had && currentAnchor === anchor) scheduleTooltipHide();
}

function attachFromBinding(anchor: TooltipAnchor): void {
  attachTooltip(anchor, () => tooltipText(anchor._vkTooltipBinding?.value), {
    placement: tooltipPlacement(anchor._vkTooltipBinding?.value),
  });
}

export const tooltip: Directive<HTMLElement, TooltipValue> = {
  mounted(el, binding) {
    if (binding.value === null || binding.value === false) return;
    const anchor = el as TooltipAnchor;
    anchor._vkTooltipBinding = binding;
    attachFromBinding(anchor);
  },
  updated(el, binding) {
    const anchor = el as TooltipAnchor;
    anchor._vkTooltipBinding = binding;
    if (binding.value === null || binding.value === false) {
      detachTooltip(anchor);
      return;
    }
    if (!anchor._vkTooltipState) {
      attachFromBinding(anchor);
      return;
    }
    anchor._vkTooltipState.getText = () => tooltipText(anchor._vkTooltipBinding?.value);
    anchor._vkTooltipState.placement = tooltipPlacement(binding.value);
  },
  unmounted(el) {
    const anchor = el as TooltipAnchor;
    detachTooltip(anchor);
    delete anchor._vkTooltipBinding;
  },
};
