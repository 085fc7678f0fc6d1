import { afterEach, describe, expect, it, vi } from 'vitest';
// Transformed while this file loads, so no test waits for it; each test evaluates them afresh.
import './invokeShell';
import './host/core';

type HostWindow = Window & { __VOKARA_IPC__?: { invoke: (...a: unknown[]) => Promise<unknown> } };
const win = window as HostWindow;

afterEach(() => {
  delete win.__VOKARA_IPC__;
  vi.doUnmock('./host/core');
  vi.resetModules();
});

describe('invokeShell', () => {
  it('answers null without a host', async () => {
    const { invokeShell } = await import('./invokeShell');
    await expect(invokeShell('set_close_behavior', { mode: 'quit' })).resolves.toBeNull();
  });

  it('forwards to the host entry and passes its answer and its refusal through', async () => {
    const invoke = vi.fn(async (cmd: unknown) => {
      if (cmd === 'bad') throw new Error('unknown command');
      return { ok: cmd };
    });
    win.__VOKARA_IPC__ = { invoke };
    const { invokeShell } = await import('./invokeShell');
    await expect(invokeShell('set_tray_icon_state', { mode: 'voice' })).resolves.toEqual({ ok: 'set_tray_icon_state' });
    await expect(invokeShell('bad')).rejects.toThrow('unknown command');
    expect(invoke).toHaveBeenCalledWith('set_tray_icon_state', { mode: 'voice' }, undefined);
  });

  it('a bridge module that fails to load makes every later call answer null, without a retry', async () => {
    let loads = 0;
    vi.doMock('./host/core', () => {
      loads += 1;
      throw new Error('load failed');
    });
    win.__VOKARA_IPC__ = { invoke: vi.fn() };
    const { invokeShell } = await import('./invokeShell');
    await expect(invokeShell('set_close_behavior', { mode: 'quit' })).resolves.toBeNull();
    await expect(invokeShell('set_close_behavior', { mode: 'quit' })).resolves.toBeNull();
    expect(loads).toBe(1);
  });
});
