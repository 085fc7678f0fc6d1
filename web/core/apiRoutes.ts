// Request builders for every call the client makes to the chat service.
// Each builder returns the method, path, headers and body of one call; ids
// that go into a path must be positive integers, else the builder throws and
// no request is made.
import type { ChannelKind, MemberRole } from './apiTypes';
import { INVALID_ID_TEXT } from './apiErrors';
import { isPositiveId } from './ids';

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

export interface ApiRequest {
  method: HttpMethod;
  path: string;
  headers?: Record<string, string>;
  body?: BodyInit;
}

function id(value: unknown): string {
  if (!isPositiveId(value)) throw new Error(INVALID_ID_TEXT);
  return String(value);
}

const get = (path: string): ApiRequest => ({ method: 'GET', path });
const del = (path: string): ApiRequest => ({ method: 'DELETE', path });
const json = (method: HttpMethod, path: string, body: unknown): ApiRequest => ({
  method,
  path,
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body),
});

/**
 * Multipart body with the image in the field `avatar`, named `<baseName>.webp`
 * or `.png` after the image's type; an image without a type gets the one that
 * matches the name. The web view fills in the multipart Content-Type.
 */
export function imageUploadForm(image: Blob, baseName: string): FormData {
  const ext = image.type.includes('webp') ? 'webp' : 'png';
  const type = image.type || `image/${ext}`;
  const form = new FormData();
  form.append('avatar', new File([image], `${baseName}.${ext}`, { type }));
  return form;
}

const multipart = (path: string, image: Blob, baseName: string): ApiRequest => ({
  method: 'POST',
  path,
  body: imageUploadForm(image, baseName),
});

export const apiRoutes = {
  // Sign-in calls (made without the service client).
  loginPassword: (email: string, password: string) => json('POST', '/auth/login-password', { email, password }),
  requestCode: (email: string) => json('POST', '/auth/request-code', { email }),
  verifyCode: (email: string, code: string) => json('POST', '/auth/verify-code', { email, code }),
  refresh: (refreshToken: string) => json('POST', '/auth/refresh', { refreshToken }),
  logout: (refreshToken: string) => json('POST', '/auth/logout', { refreshToken }),

  // Account.
  setPassword: (password: string) => json('PATCH', '/api/me/password', { password }),
  updateMe: (username: string) => json('PATCH', '/api/me', { username }),
  getMe: () => get('/api/me'),
  uploadAvatar: (image: Blob) => multipart('/api/me/avatar', image, 'avatar'),
  deleteAvatar: () => del('/api/me/avatar'),

  // Servers.
  listServers: () => get('/api/servers'),
  createServer: (name: string) => json('POST', '/api/servers', { name }),
  renameServer: (serverId: number, name: string) => json('PATCH', `/api/servers/${id(serverId)}`, { name }),
  deleteServer: (serverId: number) => del(`/api/servers/${id(serverId)}`),
  uploadServerIcon: (serverId: number, image: Blob) =>
    multipart(`/api/servers/${id(serverId)}/icon`, image, 'server-icon'),
  deleteServerIcon: (serverId: number) => del(`/api/servers/${id(serverId)}/icon`),

  // Channels.
  listChannels: (serverId: number) => get(`/api/servers/${id(serverId)}/channels`),
  createChannel: (serverId: number, kind: ChannelKind, name: string) =>
    json('POST', `/api/servers/${id(serverId)}/channels`, { kind, name }),
  deleteChannel: (serverId: number, channelId: number) =>
    del(`/api/servers/${id(serverId)}/channels/${id(channelId)}`),
  channelMessages: (channelId: number) => get(`/api/channels/${id(channelId)}/messages?limit=100`),

  // Members.
  listMembers: (serverId: number) => get(`/api/servers/${id(serverId)}/members`),
  addMember: (serverId: number, email: string) => json('POST', `/api/servers/${id(serverId)}/members`, { email }),
  removeMember: (serverId: number, userId: number) => del(`/api/servers/${id(serverId)}/members/${id(userId)}`),
  updateMemberRole: (serverId: number, userId: number, role: MemberRole) =>
    json('PATCH', `/api/servers/${id(serverId)}/members/${id(userId)}`, { role }),

  // Users, friends and direct messages.
  searchUsers: (query: string, scope?: 'all') =>
    get(`/api/users/search?q=${encodeURIComponent(query.trim())}${scope === 'all' ? '&scope=all' : ''}`),
  listFriends: () => get('/api/friends'),
  friendRequests: () => get('/api/friends/requests'),
  sendFriendRequest: (userId: number) => json('POST', '/api/friends', { userId }),
  deleteFriendRequest: (requestId: number) => del(`/api/friends/requests/${id(requestId)}`),
  acceptFriendRequest: (requestId: number): ApiRequest => ({
    method: 'POST',
    path: `/api/friends/requests/${id(requestId)}/accept`,
  }),
  dmMessages: (friendId: number) => get(`/api/dm/${id(friendId)}/messages`),
  sendDm: (friendId: number, body: string) => json('POST', `/api/dm/${id(friendId)}/messages`, { body }),
} as const;

export type ApiRoutes = typeof apiRoutes;
export type RouteName = keyof ApiRoutes;
