// Two users in two browser contexts: a friend request sent, seen and accepted, then a conversation both ways.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { accessTokenOf, createAccount, signInWithPassword } from '../lib/accounts.js';
import { shownTexts, until } from '../lib/wait.js';
import { answersHandled, fetchCalls } from '../lib/wire.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

const texts = (page, selector) => shownTexts(page.locator(selector));

test('a friend request is sent, seen, accepted, and a conversation goes both ways', { timeout: 90_000 }, async () => {
  const ana = await createAccount(stack.service, { email: 'ana@e2e.test', username: 'ana' });
  const bruno = await createAccount(stack.service, { email: 'bruno@e2e.test', username: 'bruno' });
  const anaPage = await stack.newPage();
  const brunoPage = await stack.newPage();
  await signInWithPassword(anaPage, stack.webUrl, ana);
  await signInWithPassword(brunoPage, stack.webUrl, bruno);

  // Ana finds Bruno and sends the request.
  await anaPage.click('.friends-panel__add');
  await anaPage.fill('input[aria-label="Pesquisar por email ou nome de utilizador"]', 'bru');
  await anaPage.locator('.result-row', { hasText: 'bruno@e2e.test' }).getByRole('button', { name: 'Adicionar' }).click();
  await anaPage.locator('.friend-search').waitFor({ state: 'detached' });
  const sentTab = anaPage.getByRole('tab', { name: /Solicitações enviadas/ });
  assert.equal((await sentTab.innerText()).replace(/\s+/g, ' ').trim(), 'Solicitações enviadas 1');

  // Bruno sees it once his request list is reloaded (opening the dialog reloads it).
  await brunoPage.click('.friends-panel__add');
  await brunoPage.getByRole('button', { name: 'Fechar' }).click();
  await brunoPage.getByRole('tab', { name: /Solicitações recebidas/ }).click();
  assert.equal(await brunoPage.locator('.main-header__title').innerText(), 'Solicitações recebidas');
  assert.deepEqual(await texts(brunoPage, '.request-row__email'), ['ana@e2e.test']);
  await brunoPage.getByRole('button', { name: 'Aceitar' }).click();
  await brunoPage.locator('.friend-row', { hasText: 'ana' }).waitFor();
  assert.equal(await brunoPage.getByRole('tab').count(), 0);
  assert.match(await brunoPage.locator('.friends-workspace').innerText(), /Escolhe «Solicitações enviadas»/);

  // Ana's friend list follows when she enters the Friends view again (a new page load here).
  await anaPage.reload();
  await anaPage.locator('.friend-row', { hasText: 'bruno' }).click();
  assert.equal(await anaPage.locator('.main-header__title').innerText(), 'bruno');
  const anaComposer = anaPage.getByPlaceholder('Message this channel');
  await anaComposer.fill('Olá Bruno <b>!</b>');
  // The service holds the answers to sends, so both presses of Enter happen while the first send is in flight.
  const held = async () => (await stack.service.call('GET', '/__test/delays')).body.held;
  const sends = async () => (await fetchCalls(anaPage, { method: 'POST' })).filter((f) => f.path.startsWith('/api/dm/'));
  await stack.service.call('POST', '/__test/delays', { kind: 'rest', method: 'POST', path: '^/api/dm/', hold: true, times: 2 });
  await anaComposer.press('Enter');
  await anaComposer.press('Enter');
  await until('the send held', async () => (await held()) >= 1);
  const sent = await sends();
  assert.equal(sent.length, 1, 'one send for both presses');
  await until('every send held', async () => (await held()) === sent.length);
  await stack.service.call('DELETE', '/__test/delays');
  await answersHandled(anaPage);
  await anaPage.locator('.dm-row__body', { hasText: 'Olá Bruno' }).waitFor();
  assert.deepEqual(await texts(anaPage, '.dm-row__body'), ['Olá Bruno <b>!</b>']);
  assert.equal(await anaPage.locator('.dm-row__body b').count(), 0);
  assert.deepEqual(await texts(anaPage, '.dm-row__author'), ['Tu']);
  assert.equal(await anaComposer.inputValue(), '');

  // Bruno opens the conversation, reads and answers.
  await brunoPage.locator('.friend-row', { hasText: 'ana' }).click();
  await brunoPage.locator('.dm-row__body').first().waitFor();
  assert.deepEqual(await texts(brunoPage, '.dm-row__author'), ['ana']);
  await brunoPage.getByPlaceholder('Message this channel').fill('Olá Ana');
  await brunoPage.getByRole('button', { name: 'Send' }).click();
  await brunoPage.locator('.dm-row__body', { hasText: 'Olá Ana' }).waitFor();

  // No live delivery: Ana sees the reply after opening the conversation again.
  assert.deepEqual(await texts(anaPage, '.dm-row__body'), ['Olá Bruno <b>!</b>']);
  await anaPage.locator('.friend-row', { hasText: 'bruno' }).click();
  await anaPage.locator('.dm-row__body', { hasText: 'Olá Ana' }).waitFor();
  assert.deepEqual(await texts(anaPage, '.dm-row__body'), ['Olá Bruno <b>!</b>', 'Olá Ana']);
  assert.deepEqual(await texts(anaPage, '.dm-row__author'), ['Tu', 'bruno']);
  assert.deepEqual([...anaPage.errors, ...brunoPage.errors], []);
  if (process.env.VOKARA_E2E_SHOTS) {
    await anaPage.screenshot({ path: join(process.env.VOKARA_E2E_SHOTS, 'friends-conversation.png') });
  }
});

test('a message whose answer was cut is stored once: the retry finds it and sends nothing', { timeout: 90_000 }, async () => {
  const carla = await createAccount(stack.service, { email: 'carla@e2e.test', username: 'carla' });
  const duarte = await createAccount(stack.service, { email: 'duarte@e2e.test', username: 'duarte' });
  const carlaToken = await accessTokenOf(stack.service, carla);
  const duarteToken = await accessTokenOf(stack.service, duarte);
  await stack.service.call('POST', '/api/friends', { userId: duarte.userId }, carlaToken);
  const { body: requests } = await stack.service.call('GET', '/api/friends/requests', undefined, duarteToken);
  await stack.service.call('POST', `/api/friends/requests/${requests.received[0].id}/accept`, undefined, duarteToken);

  const carlaPage = await stack.newPage();
  await signInWithPassword(carlaPage, stack.webUrl, carla);
  await carlaPage.locator('.friend-row', { hasText: 'duarte' }).click();
  const composer = carlaPage.getByPlaceholder('Message this channel');
  await composer.waitFor();
  const sends = async () => (await fetchCalls(carlaPage, { method: 'POST' })).filter((f) => f.path.startsWith('/api/dm/'));

  // The service stores the message and breaks its answer off.
  await stack.service.call('POST', '/__test/faults', { mode: 'cut', method: 'POST', path: '^/api/dm/' });
  await composer.fill('chegou?');
  await composer.press('Enter');
  await carlaPage.locator('.dm .error-line', { hasText: 'Falha ao enviar.' }).waitFor();
  assert.equal(await composer.inputValue(), 'chegou?');

  await composer.press('Enter');
  await carlaPage.locator('.dm-row__body', { hasText: 'chegou?' }).waitFor();
  await answersHandled(carlaPage);
  assert.deepEqual(await texts(carlaPage, '.dm-row__body'), ['chegou?']);
  assert.equal(await composer.inputValue(), '');
  assert.equal(await carlaPage.locator('.dm .error-line').count(), 0);
  assert.equal((await sends()).length, 1, 'the retry sent nothing');
  const { body: stored } = await stack.service.call('GET', `/api/dm/${carla.userId}/messages`, undefined, duarteToken);
  assert.deepEqual(stored.messages.map((m) => m.body), ['chegou?']);
  assert.deepEqual(carlaPage.errors, []);
});
