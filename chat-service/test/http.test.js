import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { connect as connectSocket } from 'node:net';
import { call, makeServer, signUp, startService, until } from './helpers.js';

let service;
before(async () => {
  service = await startService();
});
after(() => service.close());

// Smallest valid-looking headers of each accepted type, padded with bytes.
const images = {
  'image/png': Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64, 7)]),
  'image/webp': Buffer.concat([Buffer.from('RIFF'), Buffer.from([40, 0, 0, 0]), Buffer.from('WEBPVP8 '), Buffer.alloc(64, 3)]),
  'image/jpeg': Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(64, 1)]),
  'image/gif': Buffer.concat([Buffer.from('GIF89a'), Buffer.alloc(64, 2)]),
};

function form(bytes, type, field = 'avatar', name = 'avatar.webp') {
  const data = new FormData();
  data.append(field, new Blob([bytes], { type }), name);
  return data;
}

describe('avatar and server icon uploads', () => {
  test('an uploaded avatar is served at its public address until removed', async () => {
    const user = await signUp(service);
    for (const [type, bytes] of Object.entries(images)) {
      const up = await call(service, '/api/me/avatar', { method: 'POST', token: user.token, body: form(bytes, type) });
      assert.equal(up.status, 200, type);
      assert.deepEqual(up.body, { id: user.id, email: user.email, username: user.username, avatar_url: `/storage/img/profile/${user.id}.webp` });
      const res = await fetch(`${service.url}/storage/img/profile/${user.id}.webp`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), type);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), bytes);
    }
    assert.equal((await call(service, '/api/me', { token: user.token })).body.avatar_url, `/storage/img/profile/${user.id}.webp`);
    const login = await call(service, '/auth/login-password', { method: 'POST', body: { email: user.email, password: user.password } });
    assert.equal(login.body.avatarUrl, `/storage/img/profile/${user.id}.webp`);

    const removed = await call(service, '/api/me/avatar', { method: 'DELETE', token: user.token });
    assert.deepEqual([removed.status, removed.body.avatar_url, removed.body.username], [200, null, user.username]);
    const gone = await fetch(`${service.url}/storage/img/profile/${user.id}.webp`);
    assert.equal(gone.status, 404);
    assert.equal(typeof (await gone.json()).message, 'string');
  });

  test('uploads that are not an image in field avatar are refused', async () => {
    const user = await signUp(service);
    const cases = [
      ['text claimed as png', form(Buffer.from('<svg onload=alert(1)>'), 'image/png'), 400],
      ['empty file', form(Buffer.alloc(0), 'image/png'), 400],
      ['other field name', form(images['image/png'], 'image/png', 'picture'), 400],
      ['JSON body', { avatar: 'x' }, 400],
      ['over 5 MB', form(Buffer.concat([images['image/png'], Buffer.alloc(5 * 1024 * 1024)]), 'image/png'), 400],
      ['far over 5 MB', form(Buffer.concat([images['image/png'], Buffer.alloc(7 * 1024 * 1024)]), 'image/png'), 413],
    ];
    for (const [name, body, status] of cases) {
      const r = await call(service, '/api/me/avatar', { method: 'POST', token: user.token, body });
      assert.equal(r.status, status, name);
      assert.equal(typeof r.body.message, 'string', name);
    }
    assert.equal((await fetch(`${service.url}/storage/img/profile/${user.id}.webp`)).status, 404);
  });

  test('an upload refused before its end is still read to the end: no reset, the connection answers the next request', async () => {
    const user = await signUp(service);
    const size = 8 * 1024 * 1024;
    const socket = connectSocket(service.port, '127.0.0.1');
    await once(socket, 'connect');
    let received = '';
    socket.setEncoding('latin1').on('data', (d) => (received += d));
    const failed = new Promise((resolve) => socket.once('error', resolve));
    socket.write(
      `POST /api/me/avatar HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ${user.token}\r\n` +
        `Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: ${size}\r\n\r\n`,
    );
    // The whole body goes out, the refusal arriving long before its end.
    const chunk = Buffer.alloc(64 * 1024, 0x61);
    for (let sent = 0; sent < size; sent += chunk.length) {
      if (!socket.write(chunk)) await Promise.race([once(socket, 'drain'), failed.then((err) => Promise.reject(err))]);
    }
    await until('the refusal', () => /^HTTP\/1\.1 413 [^]*\r\n\r\n\{.*\}$/.test(received));
    socket.write('GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n');
    await once(socket, 'end');
    assert.match(received, /\r\n\r\n\{"ok":true\}$/);
    socket.destroy();
  });

  test('forms as other clients write them: what is read and what is answered', async () => {
    const user = await signUp(service);
    const png = images['image/png'];
    const multipart = (boundary) => `multipart/form-data; boundary=${boundary}`;
    const part = (disposition, bytes, type = 'image/png') =>
      Buffer.concat([Buffer.from(`--b0\r\nContent-Disposition: form-data; ${disposition}\r\nContent-Type: ${type}\r\n\r\n`), bytes, Buffer.from('\r\n')]);
    const end = Buffer.from('--b0--\r\n');
    const other = images['image/gif'];
    // [name, content type, body, status, message or the stored bytes]
    const cases = [
      ['unquoted parameters and an extended file name', multipart('b0'), Buffer.concat([part("name=avatar; filename=avatar.png; filename*=utf-8''avatar.png", png), end]), 200, png],
      ['quoted boundary, preamble and epilogue', multipart('"b0"'), Buffer.concat([Buffer.from('preamble\r\n'), part('name="avatar"; filename="a.png"', png), end, Buffer.from('epilogue')]), 200, png],
      ['only the first file is read', multipart('b0'), Buffer.concat([part('name="avatar"; filename="a.png"', png), part('name="avatar"; filename="b.gif"', other, 'image/gif'), end]), 200, png],
      ['the first file is in another field', multipart('b0'), Buffer.concat([part('name="picture"; filename="b.gif"', other), part('name="avatar"; filename="a.png"', png), end]), 400, 'Falta a imagem (campo avatar).'],
      ['avatar as a text field', multipart('b0'), Buffer.from('--b0\r\nContent-Disposition: form-data; name="avatar"\r\n\r\nnot a file\r\n--b0--\r\n'), 400, 'Falta a imagem (campo avatar).'],
      ['form cut inside the file', multipart('b0'), part('name="avatar"; filename="a.png"', png).subarray(0, 150), 400, 'Formulário inválido.'],
      ['no boundary', 'multipart/form-data', Buffer.concat([part('name="avatar"; filename="a.png"', png), end]), 400, 'Envia a imagem como multipart/form-data.'],
      ['url-encoded form', 'application/x-www-form-urlencoded', Buffer.from('avatar=x'), 400, 'Envia a imagem como multipart/form-data.'],
      ['exactly 5 MB', multipart('b0'), Buffer.concat([part('name="avatar"; filename="a.png"', Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 - png.length)])), end]), 200, null],
      ['one byte over 5 MB', multipart('b0'), Buffer.concat([part('name="avatar"; filename="a.png"', Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 + 1 - png.length)])), end]), 400, 'A imagem não pode ter mais de 5 MB.'],
    ];
    for (const [name, type, body, status, expected] of cases) {
      const res = await fetch(`${service.url}/api/me/avatar`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}`, 'Content-Type': type }, body });
      const answer = await res.json();
      assert.equal(res.status, status, name);
      if (status !== 200) {
        assert.equal(answer.message, expected, name);
        continue;
      }
      assert.equal(answer.avatar_url, `/storage/img/profile/${user.id}.webp`, name);
      const stored = Buffer.from(await (await fetch(`${service.url}${answer.avatar_url}`)).arrayBuffer());
      if (expected) assert.deepEqual(stored, expected, name);
      else assert.equal(stored.length, 5 * 1024 * 1024, name);
    }
  });

  test('server icon: managers upload and remove, members may not', async () => {
    const owner = await signUp(service);
    const member = await signUp(service);
    const { serverId } = await makeServer(service, owner, [{ user: member }]);
    const refused = await call(service, `/api/servers/${serverId}/icon`, { method: 'POST', token: member.token, body: form(images['image/png'], 'image/png', 'avatar', 'server-icon.png') });
    assert.equal(refused.status, 403);

    const up = await call(service, `/api/servers/${serverId}/icon`, { method: 'POST', token: owner.token, body: form(images['image/webp'], 'image/webp', 'avatar', 'server-icon.webp') });
    assert.equal(up.status, 200);
    assert.equal(up.body.server.icon_url, `/storage/img/server/${serverId}.webp`);
    const listed = await call(service, '/api/servers', { token: member.token });
    assert.equal(listed.body.servers[0].icon_url, `/storage/img/server/${serverId}.webp`);
    const img = await fetch(`${service.url}/storage/img/server/${serverId}.webp`);
    assert.deepEqual(Buffer.from(await img.arrayBuffer()), images['image/webp']);

    assert.equal((await call(service, `/api/servers/${serverId}/icon`, { method: 'DELETE', token: owner.token })).status, 200);
    assert.equal((await fetch(`${service.url}/storage/img/server/${serverId}.webp`)).status, 404);
    assert.equal((await call(service, '/api/servers', { token: member.token })).body.servers[0].icon_url, null);
  });
});

describe('CORS', () => {
  const preflight = (origin, method = 'PATCH') =>
    fetch(`${service.url}/api/me`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': 'authorization,content-type' },
    });

  test('preflight from the client origins is answered', async () => {
    for (const origin of ['vokara://localhost', 'http://127.0.0.1:5173', 'http://localhost:4173', 'http://localhost']) {
      const res = await preflight(origin);
      assert.equal(res.status, 204, origin);
      assert.equal(res.headers.get('access-control-allow-origin'), origin);
      assert.match(res.headers.get('access-control-allow-headers'), /Authorization/);
      assert.match(res.headers.get('access-control-allow-headers'), /Content-Type/);
      for (const m of ['GET', 'POST', 'PATCH', 'DELETE']) assert.match(res.headers.get('access-control-allow-methods'), new RegExp(m));
    }
  });

  test('a private-network preflight is granted to the client origins', async () => {
    const res = await fetch(`${service.url}/api/servers`, {
      method: 'OPTIONS',
      headers: { Origin: 'vokara://localhost', 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Private-Network': 'true' },
    });
    assert.equal(res.headers.get('access-control-allow-private-network'), 'true');
  });

  test('other origins get no CORS grant', async () => {
    for (const origin of ['https://evil.example', 'http://127.0.0.1.evil.example', 'vokara://other', 'http://localhost:80x', 'null']) {
      const res = await preflight(origin);
      assert.equal(res.status, 403, origin);
      assert.equal(res.headers.get('access-control-allow-origin'), null, origin);
    }
  });

  test('answers, errors and images carry the grant too', async () => {
    const user = await signUp(service);
    for (const path of ['/api/me', '/api/servers/abc/channels', '/storage/img/profile/1.webp']) {
      const res = await fetch(service.url + path, { headers: { Origin: 'vokara://localhost', Authorization: `Bearer ${user.token}` } });
      assert.equal(res.headers.get('access-control-allow-origin'), 'vokara://localhost', path);
    }
  });
});

describe('answers', () => {
  test('unknown paths and methods, bad JSON: JSON errors', async () => {
    const user = await signUp(service);
    const cases = [
      ['/api/nothing', 'GET', undefined, 404],
      ['/api/me', 'PUT', undefined, 405],
      ['/nothing', 'GET', undefined, 404],
    ];
    for (const [path, method, body, status] of cases) {
      const r = await call(service, path, { method, token: user.token, body });
      assert.equal(r.status, status, path);
      assert.equal(typeof r.body.message, 'string');
    }
    const bad = await fetch(`${service.url}/api/servers`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}`, 'Content-Type': 'application/json' }, body: '{nope' });
    assert.equal(bad.status, 400);
    assert.equal(typeof (await bad.json()).message, 'string');
  });

  test('test controls are absent unless asked for', async () => {
    const plain = await startService({ testControls: false });
    try {
      const r = await call(plain, '/__test/last-code?email=a@b.cd');
      assert.equal(r.status, 404);
      assert.equal((await call(plain, '/__test/restart', { method: 'POST', body: {} })).status, 404);
    } finally {
      await plain.close();
    }
  });
});
