// Friends, friend requests, user search and direct messages between friends.
import { requireId } from '../http.js';
import { historyLimit } from './servers.js';

export function registerFriendRoutes(router, { store }) {
  router.add('GET', '/api/users/search', ({ user, url }) => ({
    users: store.searchUsers(user, url.searchParams.get('q'), url.searchParams.get('scope')),
  }));
  router.add('GET', '/api/friends', ({ user }) => ({ friends: store.listFriends(user.id) }));
  router.add('GET', '/api/friends/requests', ({ user }) => store.listRequests(user.id));
  router.add('POST', '/api/friends', ({ user, body }) => {
    const result = store.sendFriendRequest(user.id, requireId(body.userId, 'utilizador'));
    return { status: result.acceptedIncoming ? 200 : 201, json: result };
  });
  router.add('DELETE', '/api/friends/requests/:requestId', ({ user, params }) =>
    store.deleteFriendRequest(user.id, requireId(params.requestId, 'pedido')),
  );
  router.add('POST', '/api/friends/requests/:requestId/accept', ({ user, params }) =>
    store.acceptFriendRequest(user.id, requireId(params.requestId, 'pedido')),
  );
  router.add('GET', '/api/dm/:friendId/messages', ({ user, params, url }) => ({
    messages: store.listDirectMessages(user.id, requireId(params.friendId, 'amigo'), dmLimit(url)),
  }));
  router.add('POST', '/api/dm/:friendId/messages', ({ user, params, body }) => ({
    status: 201,
    json: { message: store.postDirectMessage(user.id, requireId(params.friendId, 'amigo'), body.body) },
  }));
}

/** Conversations are fetched without a limit; the newest 500 messages are answered. */
function dmLimit(url) {
  const value = url.searchParams.get('limit');
  return value === null ? 500 : historyLimit(value);
}
