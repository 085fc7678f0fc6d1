// Two users and a server: membership, channels, live chat both ways, settings, roles, removal and deletion.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword } from '../lib/accounts.js';
import { shownTexts, until } from '../lib/wait.js';
import { answersHandled, serviceCaughtUp } from '../lib/wire.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

// The silent server-list refresh runs every 10 s; changes made by another user show within one period.
const REFRESH_WAIT = 15_000;

const texts = (page, selector) => shownTexts(page.locator(selector));
const title = (page) => page.locator('.main-header__title').innerText();
const railButton = (page, name) => page.locator('nav[aria-label="Navigation"]').getByRole('button', { name, exact: true });
const channelRow = (page, name) => page.locator('.channel-item', { hasText: name }).locator('.channel-row');
const section = (page, heading) => page.locator('.settings__section', { has: page.getByRole('heading', { name: heading }) });

async function createChannel(page, kind, name) {
  const form = section(page, 'Criar canal');
  await form.getByLabel('Tipo de canal').selectOption(kind);
  await form.getByPlaceholder('Nome do canal').fill(name);
  await form.getByRole('button', { name: 'Criar' }).click();
  await page.locator('.channel-item', { hasText: name }).waitFor();
}

async function addMember(page, query, email) {
  await page.getByLabel('Pesquisar utilizador para adicionar ao servidor').fill(query);
  await page.locator('.invite-row', { hasText: email }).getByRole('button', { name: 'Adicionar' }).click();
  await page.locator('.member-row', { hasText: email }).waitFor();
}

async function membersOf(serverId, token) {
  const { body } = await stack.service.call('GET', `/api/servers/${serverId}/members`, undefined, token);
  return body;
}

async function tokenOf(user) {
  const { body } = await stack.service.call('POST', '/auth/login-password', { email: user.email, password: user.password });
  return body.token;
}

test('a server with a second member: channels, live chat, settings, roles, removal and deletion', { timeout: 180_000 }, async () => {
  const ana = await createAccount(stack.service, { email: 'ana@servers.test', username: 'ana' });
  const bruno = await createAccount(stack.service, { email: 'bruno@servers.test', username: 'bruno' });
  const carla = await createAccount(stack.service, { email: 'carla@servers.test', username: 'carla' });
  const dora = await createAccount(stack.service, { email: 'dora@servers.test', username: 'dora' });
  const anaPage = await stack.newPage();
  const brunoPage = await stack.newPage();
  await signInWithPassword(anaPage, stack.webUrl, ana);
  await signInWithPassword(brunoPage, stack.webUrl, bruno);

  // Ana creates the server; it is selected and has no channel yet.
  await anaPage.getByRole('button', { name: 'Criar servidor' }).click();
  await anaPage.getByPlaceholder('O meu servidor').fill('  Clube  ');
  await anaPage.locator('.hub-dialog').getByRole('button', { name: 'Criar' }).click();
  await anaPage.locator('.hub-dialog').waitFor({ state: 'detached' });
  await railButton(anaPage, 'Clube').waitFor();
  assert.equal(await anaPage.locator('.server-panel__head').innerText(), 'Clube');
  assert.match(await anaPage.locator('.server-workspace').innerText(), /This hub has no text channels yet\./);

  // Settings: two text channels and a voice channel, then Bruno and Carla as members.
  await anaPage.getByRole('button', { name: 'Configuracoes' }).click();
  assert.equal((await title(anaPage)).trim(), 'Configurações — Clube');
  await section(anaPage, 'Dono').getByText('ana').waitFor();
  await createChannel(anaPage, 'text', 'geral');
  await createChannel(anaPage, 'text', 'outro');
  await createChannel(anaPage, 'voice', 'sala');
  assert.deepEqual((await texts(anaPage, '.channel-row__name')).map((s) => s.trim()), ['Configuracoes', 'geral', 'outro', 'sala']);
  await anaPage.getByLabel('Pesquisar utilizador para adicionar ao servidor').fill('b');
  await anaPage.getByText('Escreve pelo menos 2 caracteres.').waitFor();
  await addMember(anaPage, 'bruno', 'bruno@servers.test');
  assert.equal(await anaPage.getByLabel('Pesquisar utilizador para adicionar ao servidor').inputValue(), '');
  await addMember(anaPage, 'carla', 'carla@servers.test');
  await addMember(anaPage, 'dora', 'dora@servers.test');

  // Bruno sees the server after his next silent refresh and opens it on its first text channel.
  await railButton(brunoPage, 'Clube').click({ timeout: REFRESH_WAIT });
  await brunoPage.getByPlaceholder('Message this channel').waitFor();
  assert.equal((await title(brunoPage)).trim(), 'geral');
  assert.equal(await brunoPage.getByRole('button', { name: 'Configuracoes' }).count(), 0);

  // Live chat both ways; the sender sees its message only when the service sends it back.
  await channelRow(anaPage, 'geral').click();
  const anaComposer = anaPage.getByPlaceholder('Message this channel');
  await anaComposer.waitFor();
  await anaComposer.fill('Olá <b>Bruno</b>');
  await anaComposer.press('Enter');
  assert.equal(await anaComposer.inputValue(), '');
  await brunoPage.locator('.chat-row__body', { hasText: 'Olá <b>Bruno</b>' }).waitFor();
  await anaPage.locator('.chat-row__body', { hasText: 'Olá <b>Bruno</b>' }).waitFor();
  await brunoPage.getByPlaceholder('Message this channel').fill('Olá Ana');
  await brunoPage.getByRole('button', { name: 'Send' }).click();
  await anaPage.locator('.chat-row__body', { hasText: 'Olá Ana' }).waitFor();
  await anaComposer.fill('Tudo bem?');
  await anaComposer.press('Enter');
  await brunoPage.locator('.chat-row__body', { hasText: 'Tudo bem?' }).waitFor();
  assert.deepEqual(await texts(anaPage, '.chat-row__body'), ['Olá <b>Bruno</b>', 'Olá Ana', 'Tudo bem?']);
  assert.deepEqual(await texts(anaPage, '.chat-row__author'), ['Tu', 'bruno', 'Tu']);
  assert.deepEqual(await texts(brunoPage, '.chat-row__author'), ['ana', 'Tu', 'ana']);
  assert.equal(await brunoPage.locator('.chat-row__body b').count(), 0);
  const shots = process.env.VOKARA_E2E_SHOTS;
  await anaPage.screenshot({ path: join(shots ?? '/tmp', 'servers-chat.png') });

  // Last selection wins: with the first channel's history held back, choosing another at once
  // leaves the client showing and joined to the last one only.
  const anaSocketRooms = async () => {
    const { body } = await stack.service.call('GET', '/__test/connections');
    return body.connections.filter((c) => c.email === ana.email).flatMap((c) => c.rooms.filter((r) => r.startsWith('text:')));
  };
  const geralRoom = (await anaSocketRooms())[0];
  const geralId = Number(geralRoom.slice('text:'.length));
  await stack.service.call('POST', '/__test/delays', { kind: 'rest', method: 'GET', path: `^/api/channels/${geralId}/messages`, hold: true, times: 1 });
  await channelRow(anaPage, 'outro').click();
  await channelRow(anaPage, 'geral').click();
  await channelRow(anaPage, 'outro').click();
  // Geral's history is answered only after the last choice; then every history load is over,
  // and every join or leave the client sent has reached the service.
  await until('the history of geral held', async () => (await stack.service.call('GET', '/__test/delays')).body.held === 1);
  await stack.service.call('POST', '/__test/release');
  await answersHandled(anaPage);
  await serviceCaughtUp(anaPage, stack.service);
  assert.equal((await title(anaPage)).trim(), 'outro');
  assert.deepEqual(await texts(anaPage, '.chat-row__body'), []);
  const rooms = await anaSocketRooms();
  assert.equal(rooms.length, 1);
  assert.notEqual(rooms[0], geralRoom);
  await channelRow(anaPage, 'geral').click();
  await anaPage.locator('.chat-row__body', { hasText: 'Tudo bem?' }).waitFor();

  // Rename: the rail and the panel follow at once; Bruno's after his refresh.
  await anaPage.getByRole('button', { name: 'Configuracoes' }).click();
  const nameField = anaPage.getByLabel('Nome do servidor', { exact: true });
  await nameField.fill('  Clube   Novo ');
  await section(anaPage, 'Nome do servidor').getByRole('button', { name: 'Guardar' }).click();
  await railButton(anaPage, 'Clube Novo').waitFor();
  assert.equal(await anaPage.locator('.server-panel__head').innerText(), 'Clube Novo');
  assert.equal(await nameField.inputValue(), 'Clube Novo');

  // Icon: picked, framed in the cropper, uploaded; the rail shows it with a new cache-busting value.
  const picture = await anaPage.screenshot({ clip: { x: 0, y: 0, width: 96, height: 96 } });
  await section(anaPage, 'Icone do servidor').locator('input[type="file"]').setInputFiles({ name: 'i.png', mimeType: 'image/png', buffer: picture });
  const cropper = anaPage.getByRole('dialog', { name: /./ });
  await cropper.getByRole('button', { name: 'Guardar' }).click();
  await cropper.waitFor({ state: 'detached' });
  const railIcon = railButton(anaPage, 'Clube Novo').locator('img');
  await railIcon.waitFor();
  assert.match(await railIcon.getAttribute('src'), /\/storage\/img\/server\/\d+\.webp\?t=\d+$/);
  await section(anaPage, 'Icone do servidor').getByRole('button', { name: 'Remover icone' }).waitFor();

  // Role: Bruno becomes moderator; the service stores it and Bruno gets the settings row.
  const serverId = Number((await railIcon.getAttribute('src')).match(/server\/(\d+)\.webp/)[1]);
  const brunoRow = anaPage.locator('.member-row', { hasText: 'bruno@servers.test' });
  await brunoRow.getByLabel('Funcao do membro').selectOption('moderator');
  const anaToken = await tokenOf(ana);
  await until('the service to store the role', async () =>
    (await membersOf(serverId, anaToken)).members.some((m) => m.email === bruno.email && m.role === 'moderator'),
  );
  assert.equal(await brunoRow.getByLabel('Funcao do membro').inputValue(), 'moderator');
  await anaPage.screenshot({ path: join(shots ?? '/tmp', 'servers-settings.png'), fullPage: true });
  await brunoPage.getByRole('button', { name: 'Configuracoes' }).waitFor({ timeout: REFRESH_WAIT });
  await railButton(brunoPage, 'Clube Novo').waitFor();

  // A refused role change (Dora was removed meanwhile) shows the message and the stored role again.
  await stack.service.call('DELETE', `/api/servers/${serverId}/members/${dora.userId}`, undefined, anaToken);
  const doraRow = anaPage.locator('.member-row', { hasText: 'dora@servers.test' });
  await doraRow.getByLabel('Funcao do membro').selectOption('moderator');
  await anaPage.locator('.settings__error').waitFor();
  assert.equal(await doraRow.getByLabel('Funcao do membro').inputValue(), 'member');

  // Removal: Carla leaves the list and the service.
  await anaPage.locator('.member-row', { hasText: 'carla@servers.test' }).getByRole('button', { name: 'Remover do servidor' }).click();
  await anaPage.locator('.member-row', { hasText: 'carla@servers.test' }).waitFor({ state: 'detached' });
  const after = await membersOf(serverId, anaToken);
  assert.deepEqual(after.members.map((m) => m.email), [bruno.email]);

  // Deletion after the confirmation: Ana is shown Friends, Bruno after his refresh.
  anaPage.once('dialog', (d) => {
    assert.match(d.message(), /^Eliminar permanentemente o servidor "\u2068Clube Novo\u2069"\?/);
    void d.accept();
  });
  await anaPage.getByRole('button', { name: 'Eliminar servidor' }).click();
  await anaPage.waitForFunction(() => document.querySelector('.main-header__title')?.textContent?.trim() === 'Amigos');
  await railButton(anaPage, 'Clube Novo').waitFor({ state: 'detached' });
  await brunoPage.waitForFunction(() => document.querySelector('.main-header__title')?.textContent?.trim() === 'Amigos', null, {
    timeout: REFRESH_WAIT,
  });
  await railButton(brunoPage, 'Clube Novo').waitFor({ state: 'detached' });
  assert.deepEqual([...anaPage.errors, ...brunoPage.errors], []);
});
