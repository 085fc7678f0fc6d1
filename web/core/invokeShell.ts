// Calls a native command of the desktop host; answers null when no host is present.
type Bridge = typeof import('./host/core');

// Loaded at most once; a failed load is never retried and makes every call answer null.
let bridge: Promise<Bridge | null> | null = null;

export function hasHost(): boolean {
  return typeof window !== 'undefined' && '__VOKARA_IPC__' in window;
}

export async function invokeShell(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!hasHost()) return null;
  bridge ??= import('./host/core').catch(() => null);
  const mod = await bridge;
  if (!mod || typeof mod.invoke !== 'function') return null;
  return mod.invoke(cmd, args);
}
