// The host bridge: forwards a call to the desktop host's invoke entry.
interface HostIpc {
  invoke(cmd: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

export function invoke(cmd: string, args: Record<string, unknown> = {}, options?: unknown): Promise<unknown> {
  const ipc = (window as unknown as { __VOKARA_IPC__?: HostIpc }).__VOKARA_IPC__;
  if (!ipc) return Promise.reject(new Error('host bridge unavailable'));
  return ipc.invoke(cmd, args, options);
}
