import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import {
  APP_SETTINGS_KEY,
  loadAppSettings,
  onUpdateCloseBehavior,
  saveAppSettings,
  type CloseBehavior,
} from './appSettings';
// Loaded with this file, so that no test waits for the bridge's lazy first load.
import '../core/host/core';

const invoke = vi.fn(async () => null);

beforeEach(() => {
  window.localStorage.clear();
  invoke.mockClear();
  (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (window as unknown as { __VOKARA_IPC__?: unknown }).__VOKARA_IPC__;
});

describe('loadAppSettings', () => {
  it.each([
    ['nothing stored', null, 'tray_minimize'],
    ['an empty text', '', 'tray_minimize'],
    ['text that is not JSON', '{nope', 'tray_minimize'],
    ['the quit form', '{"closeBehavior":"quit"}', 'quit'],
    ['the tray form', '{"closeBehavior":"tray_minimize"}', 'tray_minimize'],
    ['QUIT in capitals', '{"closeBehavior":"QUIT"}', 'tray_minimize'],
    ['the bare string quit', '"quit"', 'tray_minimize'],
    ['an array', '["quit"]', 'tray_minimize'],
    ['null', 'null', 'tray_minimize'],
    ['a number member', '{"closeBehavior":1}', 'tray_minimize'],
    ['further members', '{"closeBehavior":"quit","x":1}', 'quit'],
  ])('%s gives %s', (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(APP_SETTINGS_KEY, stored);
    expect(loadAppSettings()).toEqual({ closeBehavior: expected });
  });

  it('storage that cannot be read gives the default', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadAppSettings()).toEqual({ closeBehavior: 'tray_minimize' });
  });
});

describe('saveAppSettings', () => {
  it.each([
    ['quit', '{"closeBehavior":"tray_minimize","x":1}', '{"closeBehavior":"quit"}'],
    ['tray_minimize', '{"closeBehavior":"quit"}', '{"closeBehavior":"tray_minimize"}'],
    ['Quit', '{"closeBehavior":"quit","x":1}', '{"closeBehavior":"quit"}'],
    [undefined, null, '{"closeBehavior":"tray_minimize"}'],
  ])('given %j over %s stores %s', (given, before, after) => {
    if (before !== null) window.localStorage.setItem(APP_SETTINGS_KEY, before);
    saveAppSettings({ closeBehavior: given });
    expect(window.localStorage.getItem(APP_SETTINGS_KEY)).toBe(after);
  });
});

describe('onUpdateCloseBehavior', () => {
  it('stores the choice and sends it to the host', async () => {
    const value = ref<CloseBehavior>('tray_minimize');
    await onUpdateCloseBehavior(value, 'quit');
    expect(value.value).toBe('quit');
    expect(window.localStorage.getItem(APP_SETTINGS_KEY)).toBe('{"closeBehavior":"quit"}');
    expect(invoke).toHaveBeenCalledWith('set_close_behavior', { mode: 'quit' }, undefined);
  });

  it('when the storage refuses the write, the screen keeps the value the host has', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const value = ref<CloseBehavior>('tray_minimize');
    await onUpdateCloseBehavior(value, 'quit');
    expect(value.value).toBe('tray_minimize');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('without a host the choice is still stored', async () => {
    delete (window as unknown as { __VOKARA_IPC__?: unknown }).__VOKARA_IPC__;
    const value = ref<CloseBehavior>('quit');
    await onUpdateCloseBehavior(value, 'anything');
    expect(value.value).toBe('tray_minimize');
    expect(window.localStorage.getItem(APP_SETTINGS_KEY)).toBe('{"closeBehavior":"tray_minimize"}');
  });
});
