// Calls a native command of the desktop host; answers null when no host is present.
type Bridge = typeof import('./host/core');

let bridge: Promise<Bridge> | null = null;

export function hasHost(): boolean {
  return typeof window !== 'undefined' && '__VOKARA_IPC__' in window;
}

export async function invokeShell(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!hasHost()) return null;
  bridge ??= import('./host/core');
  const { invoke } = await bridge;
  return invoke(cmd, args);
}
