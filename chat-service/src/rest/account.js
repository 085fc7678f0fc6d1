// The signed-in user's account: /api/me, its password and its avatar.
import { readUploadedImage } from './uploads.js';

export function registerAccountRoutes(router, { store }) {
  router.add('GET', '/api/me', ({ user }) => store.account(user));
  router.add('PATCH', '/api/me', ({ user, body }) => store.setUsername(user, body.username));
  router.add('PATCH', '/api/me/password', ({ user, body }) => store.setPassword(user, body.password));
  router.add(
    'POST',
    '/api/me/avatar',
    async ({ user, req, raw }) => {
      user.avatar = await readUploadedImage(req, raw);
      return store.account(user);
    },
    { raw: true },
  );
  router.add('DELETE', '/api/me/avatar', ({ user }) => {
    user.avatar = null;
    return store.account(user);
  });
}
