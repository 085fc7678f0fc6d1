// Small builders shared by the servers unit tests.
import { vi } from 'vitest';
import { jsonResponse } from '../core/testing/fakeFetch';
import type { AuthFetchInit } from '../core/api';
import type { Channel, ChannelMessage, Server } from '../core/apiTypes';
import { createShellDerived, createShellState } from '../core/shellState';
import { createServersController, type ServersControllerDeps } from './serversController';

export interface Call {
  path: string;
  method: string;
  body: unknown;
}

/** A promise whose settlement the test decides. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

export const server = (id: number, extra: Partial<Server> = {}): Server => ({
  id,
  name: `S${id}`,
  icon_url: null,
  my_role: 'owner',
  owner_user_id: 1,
  ...extra,
});
export const text = (id: number, name = `t${id}`): Channel => ({ id, name, kind: 'text' });
export const voice = (id: number, name = `v${id}`): Channel => ({ id, name, kind: 'voice' });
export const msg = (id: number, extra: Partial<ChannelMessage> = {}): ChannelMessage => ({
  id,
  channel_id: 10,
  body: `m${id}`,
  created_at: '2026-01-01 10:00',
  author_user_id: 2,
  author_email: 'b@x.test',
  author_username: 'bruno',
  author_avatar_url: null,
  ...extra,
});

type Responder = (call: Call) => Response | Promise<Response>;

/**
 * The controller over a fresh shell state, signed in as user 1 ("ana"), with an authFetch that records
 * each call and answers it through the responder, and fakes for the other controllers' operations.
 */
export function setupServers(responder: Responder = () => jsonResponse(200, {})) {
  const s = createShellState();
  const v = createShellDerived(s, { email: () => 'ana@x.test', username: () => 'ana', userId: () => 1 });
  const calls: Call[] = [];
  const authFetch = async (path: string, init: AuthFetchInit = {}) => {
    let body: unknown = init.body;
    if (typeof body === 'string') body = JSON.parse(body);
    const call = { path, method: init.method ?? 'GET', body };
    calls.push(call);
    return responder(call);
  };
  const emitted: [string, unknown][] = [];
  s.socket.value = { emit: (event: string, payload: unknown) => emitted.push([event, payload]) } as never;
  const patchServerInList = vi.fn((id: number, patch: Partial<Server>) => {
    s.servers.value = s.servers.value.map((x) => (x.id === id ? { ...x, ...patch } : x));
  });
  const leaveVoiceSession = vi.fn(async () => {
    s.joinedVoiceChannelId.value = null;
    s.selectedVoiceChannelId.value = null;
  });
  const requestVoiceOccupancySnapshot = vi.fn();
  const selectFriends = vi.fn(async (options?: { disconnectVoice?: boolean }) => {
    if (options?.disconnectVoice) {
      s.channels.value = [];
      s.loadedServerIdForChannels.value = null;
    }
    s.activeKey.value = 'friends';
    s.selectedTextChannelId.value = null;
  });
  const confirm = vi.fn(() => true);
  const deps: ServersControllerDeps = {
    ...s,
    authFetch,
    patchServerInList,
    accountUserId: v.accountUserId,
    accountUsername: v.accountUsername,
    accountEmail: v.accountEmail,
    selectedServerId: v.selectedServerId,
    contextServerId: v.contextServerId,
    activeServer: v.activeServer,
    canManageServerSettings: v.canManageServerSettings,
    canDeleteServer: v.canDeleteServer,
    leaveVoiceSession,
    requestVoiceOccupancySnapshot,
    selectFriends,
    confirm,
  };
  const servers = createServersController(deps);
  return { s, v, servers, calls, emitted, patchServerInList, leaveVoiceSession, requestVoiceOccupancySnapshot, selectFriends, confirm };
}
