// The restore at start, against the real service: a start that cannot reach it keeps the stored
// sign-in for the next start and says so in one line; only the service's refusal forgets it,
// silently.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword, storedRefreshToken, waitForAccessScreen } from '../lib/accounts.js';
import { answersHandled } from '../lib/wire.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

/**
 * Closes the client, runs `meanwhile`, starts it again with /auth/refresh answered by `answer`
 * (the real service by default) and waits for the restore to be over; answers what is shown.
 */
async function restart(page, { answer = (route) => route.continue(), meanwhile } = {}) {
  await page.goto('about:blank');
  await meanwhile?.();
  let answered;
  const seen = new Promise((resolve) => {
    answered = resolve;
  });
  await page.route('**/auth/refresh', async (route) => {
    await answer(route);
    answered();
  });
  await page.goto(stack.webUrl);
  await seen;
  await page.unroute('**/auth/refresh');
  // The access screen shows while the restore runs; it is over once the page has handled its answer.
  await answersHandled(page);
  if (await page.locator('nav[aria-label="Navigation"]').isVisible()) return 'shell';
  await waitForAccessScreen(page);
  assert.equal(await page.locator('p.info').count(), 0, 'the restore shows no error');
  return 'access screen';
}

const UNREACHABLE_LINE = 'Não foi possível contactar o serviço; a tua sessão continua guardada.';
const noticeShown = (page) => page.getByRole('status').filter({ hasText: UNREACHABLE_LINE }).count();

test('offline starts keep the stored sign-in; the next start online restores; a revoked token is forgotten', { timeout: 120_000 }, async () => {
  const user = await createAccount(stack.service);
  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, user);
  const stored = await storedRefreshToken(page);
  assert.ok(stored);

  for (const [name, answer] of [
    ['no connection', (route) => route.abort('connectionrefused')],
    ['503 from a proxy', (route) => route.fulfill({ status: 503, contentType: 'text/html', body: '<h1>Service Unavailable</h1>' })],
    ['500', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"message":"boom"}' })],
  ]) {
    assert.equal(await restart(page, { answer }), 'access screen', name);
    assert.equal(await storedRefreshToken(page), stored, `${name}: the token is kept`);
    assert.equal(await noticeShown(page), 1, `${name}: the access screen says the service could not be reached`);
  }

  assert.equal(await restart(page), 'shell');
  const rotated = await storedRefreshToken(page);
  assert.ok(rotated && rotated !== stored, 'the service rotated the kept token');

  // The service refuses a token logged out while the client was closed: the restore forgets it.
  const revoke = () => stack.service.call('POST', '/auth/logout', { refreshToken: rotated });
  assert.equal(await restart(page, { meanwhile: revoke }), 'access screen');
  assert.equal(await storedRefreshToken(page), null);
  assert.equal(await noticeShown(page), 0, 'a refusal shows nothing');
  assert.deepEqual(page.errors, []);
});
