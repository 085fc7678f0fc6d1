import { describe, expect, it, vi } from 'vitest';
import { apiRoutes, imageUploadForm, type ApiRequest } from './apiRoutes';
import { errorText, expectOk, INVALID_ID_TEXT, messageOf, NoAnswerError } from './apiErrors';
import { createRestApi } from './api';

const JSON_TYPE = { 'Content-Type': 'application/json' };
const png = new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' });

describe('apiRoutes', () => {
  const rows: [string, ApiRequest, string, string, unknown][] = [
    ['loginPassword', apiRoutes.loginPassword('a@b.c', 'pw'), 'POST', '/auth/login-password', { email: 'a@b.c', password: 'pw' }],
    ['requestCode', apiRoutes.requestCode('a@b.c'), 'POST', '/auth/request-code', { email: 'a@b.c' }],
    ['verifyCode', apiRoutes.verifyCode('a@b.c', '123456'), 'POST', '/auth/verify-code', { email: 'a@b.c', code: '123456' }],
    ['refresh', apiRoutes.refresh('r'), 'POST', '/auth/refresh', { refreshToken: 'r' }],
    ['logout', apiRoutes.logout('r'), 'POST', '/auth/logout', { refreshToken: 'r' }],
    ['setPassword', apiRoutes.setPassword('secret'), 'PATCH', '/api/me/password', { password: 'secret' }],
    ['updateMe', apiRoutes.updateMe('ana'), 'PATCH', '/api/me', { username: 'ana' }],
    ['getMe', apiRoutes.getMe(), 'GET', '/api/me', undefined],
    ['deleteAvatar', apiRoutes.deleteAvatar(), 'DELETE', '/api/me/avatar', undefined],
    ['listServers', apiRoutes.listServers(), 'GET', '/api/servers', undefined],
    ['createServer', apiRoutes.createServer('Clã'), 'POST', '/api/servers', { name: 'Clã' }],
    ['renameServer', apiRoutes.renameServer(3, 'Novo'), 'PATCH', '/api/servers/3', { name: 'Novo' }],
    ['deleteServer', apiRoutes.deleteServer(3), 'DELETE', '/api/servers/3', undefined],
    ['deleteServerIcon', apiRoutes.deleteServerIcon(3), 'DELETE', '/api/servers/3/icon', undefined],
    ['listChannels', apiRoutes.listChannels(3), 'GET', '/api/servers/3/channels', undefined],
    ['createChannel', apiRoutes.createChannel(3, 'voice', 'Sala'), 'POST', '/api/servers/3/channels', { kind: 'voice', name: 'Sala' }],
    ['deleteChannel', apiRoutes.deleteChannel(3, 11), 'DELETE', '/api/servers/3/channels/11', undefined],
    ['listMembers', apiRoutes.listMembers(3), 'GET', '/api/servers/3/members', undefined],
    ['addMember', apiRoutes.addMember(3, 'x@y.z'), 'POST', '/api/servers/3/members', { email: 'x@y.z' }],
    ['removeMember', apiRoutes.removeMember(3, 8), 'DELETE', '/api/servers/3/members/8', undefined],
    ['updateMemberRole', apiRoutes.updateMemberRole(3, 8, 'moderator'), 'PATCH', '/api/servers/3/members/8', { role: 'moderator' }],
    ['searchUsers', apiRoutes.searchUsers('  ana & bo '), 'GET', '/api/users/search?q=ana%20%26%20bo', undefined],
    ['searchUsers all', apiRoutes.searchUsers('ana', 'all'), 'GET', '/api/users/search?q=ana&scope=all', undefined],
    ['channelMessages', apiRoutes.channelMessages(11), 'GET', '/api/channels/11/messages?limit=100', undefined],
    ['listFriends', apiRoutes.listFriends(), 'GET', '/api/friends', undefined],
    ['friendRequests', apiRoutes.friendRequests(), 'GET', '/api/friends/requests', undefined],
    ['sendFriendRequest', apiRoutes.sendFriendRequest(8), 'POST', '/api/friends', { userId: 8 }],
    ['deleteFriendRequest', apiRoutes.deleteFriendRequest(5), 'DELETE', '/api/friends/requests/5', undefined],
    ['acceptFriendRequest', apiRoutes.acceptFriendRequest(5), 'POST', '/api/friends/requests/5/accept', undefined],
    ['dmMessages', apiRoutes.dmMessages(8), 'GET', '/api/dm/8/messages', undefined],
    ['sendDm', apiRoutes.sendDm(8, 'olá'), 'POST', '/api/dm/8/messages', { body: 'olá' }],
  ];

  it.each(rows)('%s', (_, req, method, path, body) => {
    expect(req.method).toBe(method);
    expect(req.path).toBe(path);
    if (body === undefined) {
      expect(req.body).toBeUndefined();
      expect(req.headers).toBeUndefined();
    } else {
      expect(JSON.parse(String(req.body))).toEqual(body);
      expect(req.headers).toEqual(JSON_TYPE);
    }
  });

  it.each([
    ['uploadAvatar', apiRoutes.uploadAvatar(png), '/api/me/avatar'],
    ['uploadServerIcon', apiRoutes.uploadServerIcon(3, png), '/api/servers/3/icon'],
  ])('%s is multipart without its own Content-Type', (_, req, path) => {
    expect(req).toMatchObject({ method: 'POST', path });
    expect(req.body).toBeInstanceOf(FormData);
    expect(req.headers).toBeUndefined();
  });

  it('covers the 32 method-and-path pairs', () => {
    const pairs = new Set(rows.map(([, r]) => `${r.method} ${r.path.split('?')[0].replace(/\/\d+/g, '/{id}')}`));
    pairs.add('POST /api/me/avatar');
    pairs.add('POST /api/servers/{id}/icon');
    expect(pairs.size).toBe(32);
  });

  it.each([0, -1, 1.5, NaN, '3', null, undefined, Number.MAX_SAFE_INTEGER + 2])('refuses the path id %j', (bad) => {
    const id = bad as number;
    for (const build of [
      () => apiRoutes.deleteServer(id),
      () => apiRoutes.deleteChannel(1, id),
      () => apiRoutes.removeMember(id, 1),
      () => apiRoutes.channelMessages(id),
      () => apiRoutes.sendDm(id, 'x'),
      () => apiRoutes.acceptFriendRequest(id),
    ]) {
      expect(build).toThrow('Identificador inválido.');
    }
  });

  it('a call with a bad path id fails without a request', async () => {
    const authFetch = vi.fn(async () => new Response('{}'));
    const api = createRestApi(authFetch);
    await expect(api.deleteServer(0)).rejects.toThrow('Identificador inválido.');
    expect(authFetch).not.toHaveBeenCalled();
    await api.renameServer(4, 'x');
    expect(authFetch).toHaveBeenCalledWith('/api/servers/4', { method: 'PATCH', headers: JSON_TYPE, body: '{"name":"x"}' });
  });
});

describe('imageUploadForm', () => {
  it.each([
    ['image/webp', 'avatar', 'avatar.webp', 'image/webp'],
    ['image/png', 'server-icon', 'server-icon.png', 'image/png'],
    ['', 'avatar', 'avatar.png', 'image/png'],
  ])('type %j', (type, baseName, fileName, fileType) => {
    const file = imageUploadForm(new Blob(['x'], { type }), baseName).get('avatar') as File;
    expect(file.name).toBe(fileName);
    expect(file.type).toBe(fileType);
  });
});

describe('answers', () => {
  it.each([
    [{ message: 'Nome em uso' }, 'Nome em uso'],
    [{ message: '' }, 'fallback'],
    [{}, 'fallback'],
    [null, 'fallback'],
    [{ message: 3 }, 'fallback'],
  ])('messageOf(%j)', (body, out) => expect(messageOf(body, 'fallback')).toBe(out));

  it('reads JSON before the status', async () => {
    await expect(expectOk(new Response('{"message":"Proibido"}', { status: 403 }), 'x')).rejects.toThrow('Proibido');
    await expect(expectOk(new Response('{"a":1}', { status: 200 }), 'x')).resolves.toEqual({ a: 1 });
  });

  // What a failed call shows: the service's message, else the caller's fallback; never the
  // text of a parser or a network error. The ended-session marker passes through to be dropped.
  it.each([
    ['a refusal with a message', () => new Response('{"message":"Proibido"}', { status: 403 }), 'Proibido'],
    ['a refusal without one', () => new Response('{}', { status: 500 }), 'fallback'],
    ['a 503 page in HTML', () => new Response('<!DOCTYPE html><h1>503</h1>', { status: 503 }), 'fallback'],
    ['a cut-off JSON body', () => new Response('{"servers":[{"id":1,', { status: 200 }), 'fallback'],
    ['an empty body', () => new Response('', { status: 200 }), 'fallback'],
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch')), 'fallback'],
    ['no answer in time', () => Promise.reject(new NoAnswerError(new Error('Request timed out'))), 'fallback'],
    ['an ended session', () => Promise.reject(new Error('Unauthorized')), 'Unauthorized'],
    ['a path id refused before sending', () => Promise.reject(new Error(INVALID_ID_TEXT)), INVALID_ID_TEXT],
  ])('expectOk on %s fails with %j', async (_, answer, text) => {
    const failure = await expectOk(answer(), 'fallback').then(
      () => null,
      (err: unknown) => err,
    );
    expect(failure).toBeInstanceOf(Error);
    expect(errorText(failure)).toBe(text);
  });

});
