import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, signUp, startService } from './helpers.js';
import { usernameKey } from '../src/names.js';

let service;
before(async () => {
  service = await startService();
});
after(() => service.close());

describe('user name keys', () => {
  for (const [latin, lookalike] of [
    ['TOM', '\u0422\u041E\u041C'],
    ['BOB', '\u0392\u039F\u0392'],
    ['HAHA', '\u041D\u0410\u041D\u0410'],
    ['KEN', '\u041A\u0415N'],
    ['MARIA', '\u041C\u0410RI\u0410'],
  ]) {
    test(`capitals that read the same share a key: ${latin}`, () => {
      assert.equal(usernameKey(lookalike), usernameKey(latin));
    });
  }

  test('a capitalised look-alike of a held name is refused', async () => {
    const holder = await signUp(service);
    assert.equal((await call(service, '/api/me', { method: 'PATCH', token: holder.token, body: { username: 'TOMAS' } })).status, 200);
    const trier = await signUp(service);
    const r = await call(service, '/api/me', { method: 'PATCH', token: trier.token, body: { username: '\u0422\u041E\u041C\u0410S' } });
    assert.equal(r.status, 409);
  });
});
