// Servers, their icons, channels, members and channel history.
import { badRequest, requireId } from '../http.js';
import { readUploadedImage } from './uploads.js';

const created = (json) => ({ status: 201, json });

function historyLimit(value) {
  if (value === null || value === '') return 50;
  if (!/^[0-9]{1,4}$/.test(value)) throw badRequest('Limite inválido.');
  return Math.min(Math.max(Number(value), 1), 100);
}

export function registerServerRoutes(router, { store, realtime }) {
  const sid = (params) => requireId(params.serverId, 'servidor');

  router.add('GET', '/api/servers', ({ user }) => ({ servers: store.listServers(user.id) }));
  router.add('POST', '/api/servers', ({ user, body }) => created({ server: store.createServer(user.id, body.name) }));
  router.add('PATCH', '/api/servers/:serverId', ({ user, params, body }) => ({
    server: store.renameServer(user.id, sid(params), body.name),
  }));
  router.add('DELETE', '/api/servers/:serverId', ({ user, params }) => {
    const serverId = sid(params);
    const gone = store.deleteServer(user.id, serverId);
    realtime()?.serverDeleted(serverId, gone.channelIds);
    return { ok: true };
  });

  router.add(
    'POST',
    '/api/servers/:serverId/icon',
    async ({ user, params, req, raw }) => {
      const serverId = sid(params);
      store.requireManager(user.id, serverId);
      return { server: store.setServerIcon(user.id, serverId, await readUploadedImage(req, raw)) };
    },
    { raw: true },
  );
  router.add('DELETE', '/api/servers/:serverId/icon', ({ user, params }) => ({
    server: store.setServerIcon(user.id, sid(params), null),
  }));

  router.add('GET', '/api/servers/:serverId/channels', ({ user, params }) => ({
    channels: store.listChannels(user.id, sid(params)),
  }));
  router.add('POST', '/api/servers/:serverId/channels', ({ user, params, body }) =>
    created({ channel: store.createChannel(user.id, sid(params), body.kind, body.name) }),
  );
  router.add('DELETE', '/api/servers/:serverId/channels/:channelId', ({ user, params }) => {
    const channel = store.deleteChannel(user.id, sid(params), requireId(params.channelId, 'canal'));
    realtime()?.channelDeleted(channel);
    return { ok: true };
  });

  router.add('GET', '/api/servers/:serverId/members', ({ user, params }) => store.listMembers(user.id, sid(params)));
  router.add('POST', '/api/servers/:serverId/members', ({ user, params, body }) =>
    created({ member: store.addMember(user.id, sid(params), body.email) }),
  );
  router.add('DELETE', '/api/servers/:serverId/members/:userId', ({ user, params }) => {
    const serverId = sid(params);
    const targetId = requireId(params.userId, 'utilizador');
    const result = store.removeMember(user.id, serverId, targetId);
    realtime()?.memberRemoved(serverId, targetId);
    return result;
  });
  router.add('PATCH', '/api/servers/:serverId/members/:userId', ({ user, params, body }) => ({
    member: store.setMemberRole(user.id, sid(params), requireId(params.userId, 'utilizador'), body.role),
  }));

  router.add('GET', '/api/channels/:channelId/messages', ({ user, params, url }) => ({
    messages: store.listChannelMessages(user.id, requireId(params.channelId, 'canal'), historyLimit(url.searchParams.get('limit'))),
  }));
}

export { historyLimit };
