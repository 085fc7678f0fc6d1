import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, makeServer, signUp, startService } from './helpers.js';

let service;
let people; // owner, moderator, member, outsider
before(async () => {
  service = await startService();
  people = {};
  for (const role of ['owner', 'moderator', 'member', 'outsider', 'spare']) people[role] = await signUp(service, `p_${role}`);
});
after(() => service.close());

/** A fresh server per case, so that destructive operations don't disturb each other. */
async function freshServer() {
  const s = await makeServer(service, people.owner, [
    { user: people.moderator, role: 'moderator' },
    { user: people.member },
  ]);
  return s;
}

// [operation, build request from server ids, status per role]
const serverOperations = [
  ['list channels', (s) => ['GET', `/api/servers/${s.serverId}/channels`], { owner: 200, moderator: 200, member: 200, outsider: 404 }],
  ['list members', (s) => ['GET', `/api/servers/${s.serverId}/members`], { owner: 200, moderator: 200, member: 200, outsider: 404 }],
  ['read history', (s) => ['GET', `/api/channels/${s.textId}/messages?limit=100`], { owner: 200, moderator: 200, member: 200, outsider: 404 }],
  ['rename', (s) => ['PATCH', `/api/servers/${s.serverId}`, { name: 'Novo' }], { owner: 200, moderator: 200, member: 403, outsider: 404 }],
  ['create channel', (s) => ['POST', `/api/servers/${s.serverId}/channels`, { kind: 'text', name: 'x' }], { owner: 201, moderator: 201, member: 403, outsider: 404 }],
  ['delete channel', (s) => ['DELETE', `/api/servers/${s.serverId}/channels/${s.textId}`], { owner: 200, moderator: 200, member: 403, outsider: 404 }],
  ['add member', (s) => ['POST', `/api/servers/${s.serverId}/members`, { email: people.spare.email }], { owner: 201, moderator: 201, member: 403, outsider: 404 }],
  ['remove member', (s) => ['DELETE', `/api/servers/${s.serverId}/members/${people.member.id}`], { owner: 200, moderator: 200, member: 403, outsider: 404 }],
  ['remove the owner', (s) => ['DELETE', `/api/servers/${s.serverId}/members/${people.owner.id}`], { owner: 403, moderator: 403, member: 403, outsider: 404 }],
  ['change a role', (s) => ['PATCH', `/api/servers/${s.serverId}/members/${people.member.id}`, { role: 'moderator' }], { owner: 200, moderator: 403, member: 403, outsider: 404 }],
  ["change the owner's role", (s) => ['PATCH', `/api/servers/${s.serverId}/members/${people.owner.id}`, { role: 'member' }], { owner: 403, moderator: 403, member: 403, outsider: 404 }],
  ['remove the icon', (s) => ['DELETE', `/api/servers/${s.serverId}/icon`], { owner: 200, moderator: 200, member: 403, outsider: 404 }],
  ['delete server', (s) => ['DELETE', `/api/servers/${s.serverId}`], { owner: 200, moderator: 403, member: 403, outsider: 404 }],
];

describe('server permissions', () => {
  for (const [name, request, expected] of serverOperations) {
    test(name, async () => {
      for (const [role, status] of Object.entries(expected)) {
        const s = await freshServer();
        const [method, path, body] = request(s);
        const r = await call(service, path, { method, token: people[role].token, body });
        assert.equal(r.status, status, `${role}: ${JSON.stringify(r.body)}`);
        assert.equal(typeof r.body, 'object');
        if (status >= 400) assert.equal(typeof r.body.message, 'string');
      }
    });
  }

  test('roles show in the server list and member list', async () => {
    const s = await freshServer();
    const roles = {};
    for (const role of ['owner', 'moderator', 'member']) {
      const { body } = await call(service, '/api/servers', { token: people[role].token });
      const entry = body.servers.find((x) => x.id === s.serverId);
      roles[role] = entry.my_role;
      assert.equal(entry.owner_user_id, people.owner.id);
      assert.equal(entry.icon_url, null);
    }
    assert.deepEqual(roles, { owner: 'owner', moderator: 'moderator', member: 'member' });
    const { body } = await call(service, `/api/servers/${s.serverId}/members`, { token: people.owner.token });
    assert.deepEqual(body.owner, { id: people.owner.id, email: people.owner.email, username: people.owner.username });
    assert.deepEqual(body.members.map((m) => [m.id, m.role]), [[people.moderator.id, 'moderator'], [people.member.id, 'member']]);
    const outsider = await call(service, '/api/servers', { token: people.outsider.token });
    assert.ok(!outsider.body.servers.some((x) => x.id === s.serverId));
  });

  test('invalid input answers 400 or 404 with a message', async () => {
    const s = await freshServer();
    const token = people.owner.token;
    const cases = [
      ['POST', '/api/servers', { name: '   ' }, 400],
      ['POST', '/api/servers', { name: 'x'.repeat(81) }, 400],
      ['POST', `/api/servers/${s.serverId}/channels`, { kind: 'video', name: 'a' }, 400],
      ['POST', `/api/servers/${s.serverId}/members`, { email: 'nobody@example.test' }, 404],
      ['POST', `/api/servers/${s.serverId}/members`, { email: people.member.email }, 409],
      ['PATCH', `/api/servers/${s.serverId}/members/${people.member.id}`, { role: 'owner' }, 400],
      ['PATCH', `/api/servers/${s.serverId}/members/${people.outsider.id}`, { role: 'moderator' }, 404],
      ['DELETE', `/api/servers/${s.serverId}/channels/99999`, undefined, 404],
      ['GET', `/api/channels/${s.voiceId}/messages`, undefined, 400],
      ['GET', `/api/channels/${s.textId}/messages?limit=abc`, undefined, 400],
    ];
    for (const [method, path, body, status] of cases) {
      const r = await call(service, path, { method, token, body });
      assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.equal(typeof r.body.message, 'string');
    }
  });

  test('ids in paths and bodies must be positive integers', async () => {
    const token = people.owner.token;
    for (const id of ['0', '-1', 'abc', '1.5', '1e3', '99999999999999999999', '%20', '%E0%A4%A']) {
      for (const path of [`/api/servers/${id}/channels`, `/api/channels/${id}/messages`, `/api/dm/${id}/messages`, `/api/friends/requests/${id}/accept`]) {
        const method = path.endsWith('/accept') ? 'POST' : 'GET';
        const r = await call(service, path, { method, token });
        assert.equal(r.status, 400, `${method} ${path}`);
      }
    }
    for (const userId of [0, -4, 2.5, 'x', null, '7a']) {
      const r = await call(service, '/api/friends', { method: 'POST', token, body: { userId } });
      assert.equal(r.status, 400, JSON.stringify(userId));
    }
  });
});

describe('friends and direct messages', () => {
  test('requests: sending, the incoming shortcut, conflicts', async () => {
    const a = await signUp(service);
    const b = await signUp(service);
    const sent = await call(service, '/api/friends', { method: 'POST', token: a.token, body: { userId: b.id } });
    assert.equal(sent.body.acceptedIncoming, false);
    const cases = [
      [a, { userId: b.id }, 409, 'sent twice'],
      [a, { userId: a.id }, 400, 'oneself'],
      [a, { userId: 999999 }, 404, 'unknown user'],
    ];
    for (const [who, body, status, name] of cases) {
      const r = await call(service, '/api/friends', { method: 'POST', token: who.token, body });
      assert.equal(r.status, status, name);
      assert.ok(r.body.message, name);
    }
    const lists = await call(service, '/api/friends/requests', { token: b.token });
    assert.deepEqual(lists.body, { sent: [], received: [{ id: sent.body.request.id, user: { id: a.id, email: a.email, username: a.username } }] });

    // b asking a back accepts a's request.
    const back = await call(service, '/api/friends', { method: 'POST', token: b.token, body: { userId: a.id } });
    assert.deepEqual([back.status, back.body], [200, { acceptedIncoming: true }]);
    assert.deepEqual((await call(service, '/api/friends', { token: a.token })).body.friends, [{ id: b.id, email: b.email, username: b.username }]);
    assert.deepEqual((await call(service, '/api/friends/requests', { token: a.token })).body, { sent: [], received: [] });
    assert.equal((await call(service, '/api/friends', { method: 'POST', token: a.token, body: { userId: b.id } })).status, 409);
  });

  test('only the parties act on a request, only the addressee accepts', async () => {
    const a = await signUp(service);
    const b = await signUp(service);
    const c = await signUp(service);
    const req = (await call(service, '/api/friends', { method: 'POST', token: a.token, body: { userId: b.id } })).body.request;
    const cases = [
      [c, 'POST', `/api/friends/requests/${req.id}/accept`, 404],
      [c, 'DELETE', `/api/friends/requests/${req.id}`, 404],
      [a, 'POST', `/api/friends/requests/${req.id}/accept`, 403],
      [b, 'POST', `/api/friends/requests/${req.id}/accept`, 200],
      [b, 'POST', `/api/friends/requests/${req.id}/accept`, 404],
    ];
    for (const [who, method, path, status] of cases) {
      const r = await call(service, path, { method, token: who.token });
      assert.equal(r.status, status, `${who.username} ${method} ${path}`);
      assert.equal(typeof r.body, 'object');
    }
    // The sender cancels, or the addressee refuses: both delete the request.
    for (const actor of [a, c]) {
      const r = (await call(service, '/api/friends', { method: 'POST', token: a.token, body: { userId: c.id } })).body.request;
      assert.deepEqual((await call(service, `/api/friends/requests/${r.id}`, { method: 'DELETE', token: actor.token })).body, { ok: true });
      assert.deepEqual((await call(service, '/api/friends/requests', { token: c.token })).body.received, []);
    }
  });

  test('direct messages only between friends; bodies of 1 to 2000 characters', async () => {
    const a = await signUp(service);
    const b = await signUp(service);
    const stranger = await signUp(service);
    const req = (await call(service, '/api/friends', { method: 'POST', token: a.token, body: { userId: b.id } })).body.request;
    assert.equal((await call(service, `/api/dm/${b.id}/messages`, { token: a.token })).status, 403);
    await call(service, `/api/friends/requests/${req.id}/accept`, { method: 'POST', token: b.token });

    const cases = [
      ['', 400],
      ['   ', 400],
      ['x'.repeat(2001), 400],
      ['x'.repeat(2000), 201],
      ['  olá  ', 201],
    ];
    for (const [body, status] of cases) {
      const r = await call(service, `/api/dm/${b.id}/messages`, { method: 'POST', token: a.token, body: { body } });
      assert.equal(r.status, status, `length ${body.length}`);
    }
    const { body } = await call(service, `/api/dm/${a.id}/messages`, { token: b.token });
    assert.deepEqual(body.messages.map((m) => [m.from_user_id, m.body.length]), [[a.id, 2000], [a.id, 3]]);
    assert.equal(body.messages[1].body, 'olá');
    assert.deepEqual(Object.keys(body.messages[0]).sort(), ['author_avatar_url', 'author_email', 'author_username', 'body', 'created_at', 'from_user_id', 'id']);
    for (const [path, method] of [[`/api/dm/${a.id}/messages`, 'GET'], [`/api/dm/${a.id}/messages`, 'POST']]) {
      const r = await call(service, path, { method, token: stranger.token, body: method === 'POST' ? { body: 'hi' } : undefined });
      assert.equal(r.status, 403);
    }
  });

  test('user search by e-mail or name; friend search leaves out oneself, scope=all does not', async () => {
    const me = await signUp(service, 'searcher_one');
    const other = await signUp(service, 'searcher_two');
    const ids = async (query) => (await call(service, `/api/users/search?${query}`, { token: me.token })).body.users.map((u) => u.id);
    assert.deepEqual(await ids('q=SEARCHER'), [other.id]);
    assert.deepEqual(await ids('q=searcher&scope=all'), [me.id, other.id]);
    assert.deepEqual(await ids(`q=${encodeURIComponent(other.email)}`), [other.id]);
    assert.deepEqual(await ids('q=s'), []);
    assert.deepEqual(await ids(''), []);
  });
});
