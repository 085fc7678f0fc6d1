// The five sign-in calls under /auth. Answers carry the camelCase AuthResponse fields.
import { text } from '../http.js';

export function registerAuthRoutes(router, { store }) {
  router.add('POST', '/auth/login-password', ({ body }) => store.loginWithPassword(body.email, body.password), { auth: false });
  router.add('POST', '/auth/request-code', ({ body }) => store.requestCode(body.email), { auth: false });
  router.add('POST', '/auth/verify-code', ({ body }) => store.verifyCode(body.email, text(body.code)), { auth: false });
  router.add('POST', '/auth/refresh', ({ body }) => store.refresh(body.refreshToken), { auth: false });
  router.add('POST', '/auth/logout', ({ body }) => store.logout(body.refreshToken), { auth: false });
}
