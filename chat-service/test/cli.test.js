import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runService as run, until } from './helpers.js';

const post = (url, path, body, token) =>
  fetch(url + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) }, body: JSON.stringify(body) });

test('the demo run prints its accounts, which sign in to a server with channels and history; no test controls', async () => {
  const svc = await run(['--seed-demo']);
  try {
    assert.deepEqual(await (await fetch(`${svc.url}/health`)).json(), { ok: true });
    const accounts = [...svc.output().matchAll(/^\s+(\S+@\S+)\s+password: (\S+)$/gm)].map((m) => ({ email: m[1], password: m[2] }));
    assert.ok(accounts.length >= 2);
    for (const account of accounts) {
      const auth = await (await post(svc.url, '/auth/login-password', account)).json();
      assert.equal(auth.needsUsername, false, account.email);
      const { servers } = await (await fetch(`${svc.url}/api/servers`, { headers: { Authorization: `Bearer ${auth.token}` } })).json();
      assert.equal(servers.length, 1);
      const { channels } = await (await fetch(`${svc.url}/api/servers/${servers[0].id}/channels`, { headers: { Authorization: `Bearer ${auth.token}` } })).json();
      assert.deepEqual([...new Set(channels.map((c) => c.kind))].sort(), ['text', 'voice']);
      const text = channels.find((c) => c.kind === 'text');
      const { messages } = await (await fetch(`${svc.url}/api/channels/${text.id}/messages?limit=100`, { headers: { Authorization: `Bearer ${auth.token}` } })).json();
      assert.ok(messages.length > 0);
    }
    assert.equal((await fetch(`${svc.url}/__test/last-code?email=${accounts[0].email}`)).status, 404);
  } finally {
    await svc.stop();
  }
});

test('--token-lifetime bounds access tokens; --test-controls serves /__test/', async () => {
  const svc = await run(['--test-controls', '--token-lifetime', '1']);
  try {
    await post(svc.url, '/auth/request-code', { email: 'cli@example.test' });
    const { code } = await (await fetch(`${svc.url}/__test/last-code?email=cli@example.test`)).json();
    assert.match(svc.output(), new RegExp(`cli@example.test: ${code}`));
    const auth = await (await post(svc.url, '/auth/verify-code', { email: 'cli@example.test', code })).json();
    const me = () => fetch(`${svc.url}/api/me`, { headers: { Authorization: `Bearer ${auth.token}` } }).then((r) => r.status);
    // With the default lifetime (15 minutes) this never comes.
    await until('the access token to expire', async () => (await me()) === 401);
    assert.equal((await post(svc.url, '/auth/refresh', { refreshToken: auth.refreshToken })).status, 200, 'the sign-in outlives it');
  } finally {
    await svc.stop();
  }
});
