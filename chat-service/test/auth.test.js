import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, connect, signUp, startService } from './helpers.js';

let service;
before(async () => {
  service = await startService();
});
after(() => service.close());

const login = (email, password) => call(service, '/auth/login-password', { method: 'POST', body: { email, password } });

describe('e-mailed code and password sign-in', () => {
  test('a verified code creates the account, which then needs a user name and a password', async () => {
    const email = 'Fresh@Example.test';
    const requested = await call(service, '/auth/request-code', { method: 'POST', body: { email } });
    assert.deepEqual(requested, { ...requested, status: 200, body: { ok: true } });
    const { body: sent } = await call(service, `/__test/last-code?email=${encodeURIComponent(email)}`);
    assert.match(sent.code, /^[0-9]{6}$/);
    assert.ok(service.lines.some((l) => l.includes('fresh@example.test') && l.includes(sent.code)), 'code printed on the console');

    const verified = await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: sent.code } });
    assert.equal(verified.status, 200);
    assert.equal(verified.body.email, 'fresh@example.test');
    assert.equal(verified.body.needsUsername, true);
    assert.equal(verified.body.username, '');
    assert.equal(verified.body.avatarUrl, '');
    assert.ok(Number.isInteger(verified.body.userId));
    for (const key of ['token', 'refreshToken']) assert.ok(verified.body[key].length >= 32);

    // No password yet: a password sign-in is refused like a wrong one.
    assert.equal((await login(email, 'whatever1')).status, 401);
    const token = verified.body.token;
    assert.equal((await call(service, '/api/me/password', { method: 'PATCH', token, body: { password: '12345' } })).status, 400);
    assert.equal((await call(service, '/api/me/password', { method: 'PATCH', token, body: { password: '123456' } })).status, 200);
    const named = await call(service, '/api/me', { method: 'PATCH', token, body: { username: '  Fresh  ' } });
    assert.deepEqual(named.body, { id: verified.body.userId, email: 'fresh@example.test', username: 'Fresh', avatar_url: null });

    const again = await login('fresh@example.test', '123456');
    assert.equal(again.status, 200);
    assert.equal(again.body.needsUsername, false);
    assert.equal(again.body.username, 'Fresh');
  });

  test('a code works once, and five wrong tries burn it', async () => {
    const email = 'tries@example.test';
    await call(service, '/auth/request-code', { method: 'POST', body: { email } });
    const { body: sent } = await call(service, `/__test/last-code?email=${email}`);
    const wrong = sent.code === '000000' ? '111111' : '000000';
    for (let i = 0; i < 5; i += 1) {
      const r = await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: wrong } });
      assert.equal(r.status, 401);
      assert.ok(r.body.message);
    }
    assert.equal((await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: sent.code } })).status, 401);

    await call(service, '/auth/request-code', { method: 'POST', body: { email } });
    const { body: second } = await call(service, `/__test/last-code?email=${email}`);
    assert.equal((await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: second.code } })).status, 200);
    assert.equal((await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: second.code } })).status, 401);
  });

  test('refused sign-ins answer a message', async () => {
    const user = await signUp(service, 'pw');
    const cases = [
      ['wrong password', { email: user.email, password: 'nope-nope' }, 401],
      ['unknown address', { email: 'nobody@example.test', password: 'secret-pass' }, 401],
      ['missing password', { email: user.email }, 400],
    ];
    for (const [name, body, status] of cases) {
      const r = await call(service, '/auth/login-password', { method: 'POST', body });
      assert.equal(r.status, status, name);
      assert.equal(typeof r.body.message, 'string', name);
    }
    assert.equal((await call(service, '/auth/request-code', { method: 'POST', body: { email: 'not-an-address' } })).status, 400);
  });

  test('user names are unique regardless of letter case', async () => {
    await signUp(service, 'taken');
    const other = await signUp(service, 'other');
    const r = await call(service, '/api/me', { method: 'PATCH', token: other.token, body: { username: 'TAKEN' } });
    assert.equal(r.status, 409);
    assert.equal((await call(service, '/api/me', { method: 'PATCH', token: other.token, body: { username: 'x' } })).status, 400);
  });
});

describe('user names that could pass for another', () => {
  let names;
  let trier;
  before(async () => {
    names = await startService();
    for (const held of ['bruno', 'ana silva', 'rita', 'joao', 'Straße', 'dev 👩‍💻', 'TOMAS', 'bob', 'haha', 'ken', 'maria']) {
      const holder = await signUp(names);
      assert.equal((await call(names, '/api/me', { method: 'PATCH', token: holder.token, body: { username: held } })).status, 200, held);
    }
    // Stored by a service without the name rules.
    const legacy = await signUp(names);
    await call(names, '/__test/username', { method: 'POST', body: { userId: legacy.id, username: 'lu\u200Bcas' } });
    trier = await signUp(names);
  });
  after(() => names.close());

  // [name asked for, status, name stored when accepted]
  const cases = [
    ['\u202Dbruno', 400],
    ['\u202Ebruno', 400],
    ['\u2067bruno\u2069', 400],
    ['bru\u200Bno', 400],
    ['bru\u2060no', 400],
    ['bru\u00ADno', 400],
    ['bru\u034Fno', 400],
    ['bruno\u200E', 400],
    ['bruno\u200F', 400],
    ['bru\u0007no', 400],
    ['bru\u2028no', 400],
    ['bru\uFEFFno', 400],
    ['bru\u3164no', 400],
    ['bruno\u2800', 400],
    ['bruno\uFE0F', 400],
    ['bru\u200D\u{1F469}', 400],
    ['BRUNO', 409],
    ['RITA', 409],
    ['MARIA', 409],
    ['Bruno', 409],
    ['ｂｒｕｎｏ', 409],
    ['ℬruno', 409],
    ['ana  silva', 409],
    ['ana\u00A0silva', 409],
    ['STRASSE', 409],
    ['lucas', 409],
    ['dev 👩💻', 409],
    ['ana s\u0131\u0307lva', 409],
    ['ana si\u0307lva', 409],
    ['r\u0131\u0307ta', 409],
    ['\u0237\u0307oao', 409],
    ['brun\u043E', 409],
    ['brun\u03BF', 409],
    ['brun0', 409],
    // Capitals of other scripts whose small letters have no Latin twin.
    ['\u0422\u041E\u041C\u0410S', 409],
    ['\u0392\u039F\u0392', 409],
    ['\u041D\u0410\u041D\u0410', 409],
    ['\u041A\u0415N', 409],
    ['\u041C\u0410RI\u0410', 409],
    ['bruna', 200, 'bruna'],
    ['brunó', 200, 'brunó'],
    ['\u0237oao', 200, '\u0237oao'],
    ['борис', 200, 'борис'],
    ['  nova   era  ', 200, 'nova era'],
    ['ana 👩‍💻', 200, 'ana 👩‍💻'],
    ['❤️ana', 200, '❤️ana'],
    ['ana 1️⃣', 200, 'ana 1️⃣'],
    ['علي', 200, 'علي'],
  ];
  const escaped = (name) => name.replace(/[\p{C}\p{Z}\p{Default_Ignorable_Code_Point}\u2800]/gu, (c) => (c === ' ' ? c : `\\u{${c.codePointAt(0).toString(16)}}`));
  for (const [name, status, stored] of cases) {
    test(`"${escaped(name)}": ${status}`, async () => {
      const r = await call(names, '/api/me', { method: 'PATCH', token: trier.token, body: { username: name } });
      assert.equal(r.status, status, r.body?.message);
      if (status === 200) assert.equal(r.body.username, stored);
      else assert.equal(typeof r.body.message, 'string');
    });
  }
});

describe('user names drawn alike in either order of sign-up', () => {
  let pairs;
  let spare = 0;
  before(async () => {
    pairs = await startService();
  });
  after(() => pairs.close());

  const rename = (user, username) => call(pairs, '/api/me', { method: 'PATCH', token: user.token, body: { username } });

  // [one name, the other, status of the second whichever came first]
  const cases = [
    ['carla', 'carIa', 409],
    ['lan', 'Ian', 409],
    ['bill', 'biII', 409],
    ['llda', 'Ilda', 409],
    ['Carla', 'CarIa', 409],
    ['aria', 'ARIA', 409],
    ['lan', '1an', 409],
    ['ian', '1an', 409],
    ['lina', 'nina', 200],
    ['ian', 'jan', 200],
    ['ian', 'lan', 200],
  ];
  for (const [one, other, status] of cases) {
    for (const [first, second] of [[one, other], [other, one]]) {
      test(`"${second}" beside "${first}": ${status}`, async () => {
        const holder = await signUp(pairs);
        const trier = await signUp(pairs);
        try {
          assert.equal((await rename(holder, first)).status, 200, first);
          const r = await rename(trier, second);
          assert.equal(r.status, status, r.body?.message);
        } finally {
          // Both names given up again for the next case.
          for (const user of [holder, trier]) assert.equal((await rename(user, `spare ${++spare}`)).status, 200);
        }
      });
    }
  }
});

describe('tokens', () => {
  test('refresh rotates the refresh token; the old one is refused once the new pair is in use', async () => {
    const user = await signUp(service, 'rot');
    const first = await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } });
    assert.equal(first.status, 200);
    assert.notEqual(first.body.refreshToken, user.refreshToken);
    assert.notEqual(first.body.token, user.token);
    assert.equal(first.body.userId, user.id);
    assert.equal(first.body.username, 'rot');
    assert.equal(first.body.needsUsername, false);

    assert.equal((await call(service, '/api/me', { token: first.body.token })).status, 200);
    const reused = await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } });
    assert.equal(reused.status, 401);
    const second = await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: first.body.refreshToken } });
    assert.equal(second.status, 200);
  });

  describe('a renewal whose answer was lost', () => {
    let clock = Date.parse('2026-01-01T00:00:00Z');
    let timed;
    before(async () => {
      timed = await startService({ now: () => clock });
    });
    after(() => timed.close());

    const refresh = (refreshToken) => call(timed, '/auth/refresh', { method: 'POST', body: { refreshToken } });
    const me = (token) => call(timed, '/api/me', { token }).then((r) => r.status);

    // [case, what happens between the lost answer and the retry, the retry's status]
    const cases = [
      ['at once', async () => {}, 200],
      ['just inside the window', async () => {
        clock += 29_999;
      }, 200],
      ['when the window has run', async () => {
        clock += 30_000;
      }, 401],
      ['after another retry', async (old) => {
        assert.equal((await refresh(old)).status, 200);
      }, 200],
      ['after the new access token was used', async (old, pair) => {
        assert.equal(await me(pair.token), 200);
      }, 401],
      ['after the new access token opened a realtime connection', async (old, pair) => {
        (await connect(timed, pair.token)).close();
      }, 401],
      ['after the new refresh token was used', async (old, pair) => {
        assert.equal((await refresh(pair.refreshToken)).status, 200);
      }, 401],
    ];
    for (const [name, between, status] of cases) {
      test(`retried ${name}: ${status}`, async () => {
        const user = await signUp(timed);
        const lost = await refresh(user.refreshToken);
        assert.equal(lost.status, 200);
        await between(user.refreshToken, lost.body);
        const retried = await refresh(user.refreshToken);
        assert.equal(retried.status, status);
        if (status === 200) {
          assert.deepEqual(retried.body, lost.body, 'the same new pair');
          assert.equal(await me(retried.body.token), 200);
          assert.equal((await refresh(retried.body.refreshToken)).status, 200);
        }
      });
    }

    test('logging out with the rotated or with the new refresh token ends the session at once', async () => {
      for (const side of ['rotated', 'new']) {
        const user = await signUp(timed);
        const lost = await refresh(user.refreshToken);
        const out = await call(timed, '/auth/logout', { method: 'POST', body: { refreshToken: side === 'new' ? lost.body.refreshToken : user.refreshToken } });
        assert.equal(out.status, 200);
        assert.equal((await refresh(user.refreshToken)).status, 401, side);
        assert.equal((await refresh(lost.body.refreshToken)).status, 401, side);
        assert.equal(await me(lost.body.token), 401, side);
        assert.equal(await me(user.token), 401, side);
      }
    });
  });

  test('access tokens expire after their lifetime and are renewed by refresh', async () => {
    // Its own service on a clock the test moves.
    let clock = Date.parse('2026-01-01T00:00:00Z');
    const timed = await startService({ now: () => clock, tokenLifetimeSec: 60 });
    try {
      const user = await signUp(timed, 'exp');
      const me = async (token) => call(timed, '/api/me', { token });
      const renewed = await call(timed, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } });
      clock += 59_999;
      assert.equal((await me(renewed.body.token)).status, 200, 'valid until the end of its lifetime');
      clock += 1;
      const expired = await me(renewed.body.token);
      assert.deepEqual([expired.status, expired.body], [401, { message: 'Unauthorized' }]);
      const again = await call(timed, '/auth/refresh', { method: 'POST', body: { refreshToken: renewed.body.refreshToken } });
      assert.equal((await me(again.body.token)).status, 200);
      // A changed lifetime holds for tokens issued from then on.
      await call(timed, '/__test/token-lifetime', { method: 'POST', body: { seconds: 1 } });
      const short = await call(timed, '/auth/refresh', { method: 'POST', body: { refreshToken: again.body.refreshToken } });
      clock += 999;
      assert.equal((await me(short.body.token)).status, 200);
      clock += 1;
      assert.equal((await me(short.body.token)).status, 401);
    } finally {
      await timed.close();
    }
  });

  test('expire-tokens ends every access token at once, refresh still works', async () => {
    const user = await signUp(service, 'now');
    await call(service, '/__test/expire-tokens', { method: 'POST', body: {} });
    assert.equal((await call(service, '/api/me', { token: user.token })).status, 401);
    assert.equal((await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } })).status, 200);
  });

  test('logout revokes the refresh token and the access tokens of that session only', async () => {
    const user = await signUp(service, 'out');
    const other = await login(user.email, user.password); // a second session of the same account
    const r = await call(service, '/auth/logout', { method: 'POST', body: { refreshToken: user.refreshToken } });
    assert.deepEqual([r.status, r.body], [200, { ok: true }]);
    assert.equal((await call(service, '/auth/refresh', { method: 'POST', body: { refreshToken: user.refreshToken } })).status, 401);
    assert.equal((await call(service, '/api/me', { token: user.token })).status, 401);
    assert.equal((await call(service, '/api/me', { token: other.body.token })).status, 200);
    // Logging out twice, or with nothing, still answers a JSON object.
    assert.equal((await call(service, '/auth/logout', { method: 'POST', body: { refreshToken: user.refreshToken } })).status, 200);
    assert.equal((await call(service, '/auth/logout', { method: 'POST', body: {} })).status, 200);
  });

  test('/api calls without a valid bearer token answer 401', async () => {
    for (const headers of [{}, { Authorization: 'Bearer nope' }, { Authorization: 'Basic abc' }]) {
      const r = await call(service, '/api/servers', { headers });
      assert.deepEqual([r.status, r.body], [401, { message: 'Unauthorized' }]);
    }
  });

  test('tokens and passwords never reach the console', async () => {
    const user = await signUp(service, 'quiet');
    const log = service.lines.join('\n');
    for (const secret of [user.token, user.refreshToken, user.password]) assert.ok(!log.includes(secret));
  });
});
