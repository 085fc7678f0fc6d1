// Voice members in Debian's chromium with fake devices: a muted member whose microphone device
// ends, a member without a microphone, and a second instance of the same user taking the call,
// which an instance whose link was down meanwhile does not take back by itself, also once the
// user has left it there.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closePages, energyOver, gainsEnergy, hearsRising, joinVoice, probe, startVoiceStack, until } from './voice-engine-support.js';
import { pageCaughtUp, receivedEvents, serviceCaughtUp } from '../lib/wire.js';

let v;
let ana;
let bruno;
let carla;
let dave;
before(async () => {
  v = await startVoiceStack(4, 'mem');
  [ana, bruno, carla, dave] = v.users;
});
after(async () => {
  await v?.close();
});

// Every page a test opened is closed after it.
const pages = [];
afterEach(() => closePages(pages));
const open = async (user, options) => {
  const page = await v.open(user, options);
  pages.push(page);
  return page;
};

const MIC_ERROR = 'Não foi possível usar o microfone. Verifica as permissões do browser.';
const errorLine = (page) => page.locator('.voice-room .msg-error');

test('a muted member whose microphone device ends stays silent to a newcomer and to those already there, and is heard by all after unmute', { timeout: 150_000 }, async () => {
  const anaPage = await open(ana);
  const brunoPage = await open(bruno);
  await joinVoice(anaPage);
  await joinVoice(brunoPage);
  await hearsRising(anaPage, bruno, 'ana');
  const unmutedRef = await energyOver(anaPage, bruno, 2.5);

  await brunoPage.getByRole('button', { name: 'Silenciar microfone' }).click();
  await brunoPage.getByRole('button', { name: 'Ativar microfone' }).waitFor();
  await probe(brunoPage, 'endMic');
  // Bruno is told the device went away.
  await errorLine(brunoPage).filter({ hasText: MIC_ERROR }).waitFor();

  // Carla joins: Bruno's answer to her opens a new microphone.
  const carlaPage = await open(carla);
  await joinVoice(carlaPage);
  await hearsRising(carlaPage, ana, 'carla');
  await until('a new microphone at Bruno', async () => (await probe(brunoPage, 'liveMics')) === 1);
  await until('silence at Ana after the mute', async () => (await energyOver(anaPage, bruno, 0.5)) < unmutedRef / 5000);
  for (const [page, who] of [
    [carlaPage, 'the newcomer'],
    [anaPage, 'the member already there'],
  ]) {
    const muted = await energyOver(page, bruno, 2.5);
    assert.ok(muted < unmutedRef / 1000, `Bruno silent to ${who} while muted: ${muted} against ${unmutedRef}`);
  }
  assert.equal(await brunoPage.getByRole('button', { name: 'Ativar microfone' }).count(), 1, 'the button still offers to unmute');

  await brunoPage.getByRole('button', { name: 'Ativar microfone' }).click();
  await gainsEnergy(carlaPage, bruno, 0.01, 'Carla hears Bruno after unmute');
  await gainsEnergy(anaPage, bruno, 0.01, 'Ana hears Bruno after unmute');
});

test('a member without a microphone is told, connects, and hears the others: those there before and a newcomer', { timeout: 120_000 }, async () => {
  const anaPage = await open(ana);
  await joinVoice(anaPage);
  const davePage = await open(dave, { noMic: true });
  await joinVoice(davePage);
  await errorLine(davePage).filter({ hasText: MIC_ERROR }).waitFor();
  await hearsRising(davePage, ana, 'dave hears ana, whom he offered to');
  const carlaPage = await open(carla);
  await joinVoice(carlaPage);
  await hearsRising(davePage, carla, 'dave hears carla, whose offer he answered');
  await hearsRising(carlaPage, ana, 'carla hears ana');
  assert.equal(await probe(davePage, 'liveCount'), 2);
  assert.equal(await probe(davePage, 'micCaptures'), 0);
});

test('a second instance of the same user joining ends the first instance\'s call, which does not take it back on reconnect', { timeout: 150_000 }, async () => {
  const { service } = v.stack;
  const first = await open(ana);
  const brunoPage = await open(bruno);
  await joinVoice(first);
  await joinVoice(brunoPage);
  await hearsRising(brunoPage, ana, 'bruno hears the first instance');

  const second = await open(ana);
  await joinVoice(second);
  await first.locator('.voice-room').waitFor({ state: 'detached' });
  await until('the first instance lets go of its media', async () => (await probe(first, 'liveCount')) === 0 && (await probe(first, 'liveMics')) === 0);
  await hearsRising(brunoPage, ana, 'bruno hears the second instance');
  await hearsRising(second, bruno, 'the second instance hears bruno');

  // Both instances lose their connection and come back.
  const events = async (query) => (await service.call('GET', `/__test/events?userId=${ana.userId}&${query}`)).body.events;
  const since = (await events('')).at(-1)?.seq ?? 0;
  await service.call('POST', '/__test/drop-transports', { userId: ana.userId });
  const connectionsOfAna = async () => (await service.call('GET', '/__test/connections')).body.connections.filter((c) => c.userId === ana.userId);
  await until('both instances connected again', async () => (await events('kind=connect')).filter((e) => e.seq > since).length >= 2 && (await connectionsOfAna()).length === 2);
  await until('the second instance back in the call', async () => (await connectionsOfAna()).some((c) => c.voiceChannelId === v.channels.sala.id));
  // Whatever the first instance sends on connect has reached the service by now.
  await pageCaughtUp(first, service, ana);
  await serviceCaughtUp(first, service);
  const joins = (await events('event=join-voice')).filter((e) => e.seq > since);
  assert.equal(joins.length, 1, `one join after the reconnect: ${JSON.stringify(joins)}`);
  assert.equal((await connectionsOfAna()).filter((c) => c.voiceChannelId !== null).length, 1);
  assert.equal(await first.locator('.voice-room').count(), 0);
  await second.locator('.voice-room').waitFor();
  await hearsRising(brunoPage, ana, 'bruno still hears the second instance');
});

/**
 * Ana's first instance (its link routed) is in the call with Bruno; its link goes down and stays
 * down, and the service drops it from the call. Ana joins from her second instance, which then
 * leaves the call there when `secondLeaves`. The first instance's link comes back: it joins again
 * by itself once, is refused, and ends its own call (no voice room, microphone and connections
 * released), while the call stays with the second instance or with nobody of Ana.
 */
async function firstComesBack({ secondLeaves }) {
  const { service } = v.stack;
  const first = await open(ana, { cuttable: true });
  const brunoPage = await open(bruno);
  const second = await open(ana);
  await joinVoice(first);
  await joinVoice(brunoPage);
  await hearsRising(brunoPage, ana, 'bruno hears the first instance');

  const connectionsOfAna = async () => (await service.call('GET', '/__test/connections')).body.connections.filter((c) => c.userId === ana.userId);
  const inCall = async () => (await connectionsOfAna()).filter((c) => c.voiceChannelId !== null).map((c) => c.socketId);
  const lastSeq = async () => (await service.call('GET', '/__test/events')).body.events.at(-1)?.seq ?? 0;
  // The first instance's link goes down and stays down; the service sees it close.
  const [{ socketId: secondSocket }] = (await connectionsOfAna()).filter((c) => c.voiceChannelId === null);
  await first.link.cut();
  await until('the service dropped the first instance from the call', async () => (await connectionsOfAna()).length === 1 && (await inCall()).length === 0);

  await joinVoice(second);
  await hearsRising(brunoPage, ana, 'bruno hears the second instance');
  assert.deepEqual(await inCall(), [secondSocket]);
  if (secondLeaves) {
    await second.getByRole('button', { name: 'Sair do canal de voz' }).click();
    await second.locator('.voice-room').waitFor({ state: 'detached' });
    await until('the service took the second instance out of the call', async () => (await inCall()).length === 0);
  }
  // As far as the first instance knows it is still in its call, with its microphone open.
  assert.equal(await first.locator('.voice-room').count(), 1);
  assert.ok((await probe(first, 'liveMics')) > 0);

  const since = await lastSeq();
  const joinsSince = async () => (await service.call('GET', `/__test/events?userId=${ana.userId}&event=join-voice`)).body.events.filter((e) => e.seq > since);
  first.link.restore();
  // Its waiting attempt goes through, or the next one, after the client's own time-out and delay.
  await until('the first instance connected again', async () => (await connectionsOfAna()).length === 2, 60_000);
  await until('the first instance joined again by itself', async () => (await joinsSince()).length > 0);
  // The service's answer to that join has reached the first instance.
  await pageCaughtUp(first, service, ana);
  assert.deepEqual(await inCall(), secondLeaves ? [] : [secondSocket], 'the first instance did not take the call');
  await first.locator('.voice-room').waitFor({ state: 'detached' });
  await until('the first instance released its microphone and connections', async () => (await probe(first, 'liveMics')) === 0 && (await probe(first, 'liveCount')) === 0);
  await serviceCaughtUp(first, service);
  const joins = await joinsSince();
  assert.equal(joins.length, 1, `the first instance joined again by itself, once: ${JSON.stringify(joins)}`);
  return { first, second, brunoPage, secondSocket, connectionsOfAna, inCall };
}

test('an instance whose link comes back after the user joined from another one ends its own call; a click there takes the call', { timeout: 180_000 }, async () => {
  const { service } = v.stack;
  const { first, second, brunoPage, secondSocket, connectionsOfAna, inCall } = await firstComesBack({ secondLeaves: false });
  await pageCaughtUp(second, service, ana);
  assert.deepEqual(await receivedEvents(second, 'voice-join-failed'), []);
  assert.equal(await second.locator('.voice-room').count(), 1);
  await hearsRising(brunoPage, ana, 'bruno still hears the second instance');
  await hearsRising(second, bruno, 'the second instance still hears bruno');

  // A click on the voice row of the first instance takes the call, as always.
  await joinVoice(first);
  await second.locator('.voice-room').waitFor({ state: 'detached' });
  const firstSocket = (await connectionsOfAna()).find((c) => c.socketId !== secondSocket).socketId;
  await until('the call on the first instance', async () => (await inCall()).join() === firstSocket);
  await hearsRising(brunoPage, ana, 'bruno hears the first instance again');
  await hearsRising(first, bruno, 'the first instance hears bruno');
});

test('an instance whose link comes back after the user joined from another one and left there ends its own call; nobody of the user is in the call', { timeout: 180_000 }, async () => {
  const { service } = v.stack;
  const { brunoPage } = await firstComesBack({ secondLeaves: true });
  await pageCaughtUp(brunoPage, service, bruno);
  assert.equal(await brunoPage.locator('.voice-room .voice-peer:not(.self)').count(), 0, 'bruno is alone in the call');
});

test('a join whose answer is lost with a dropped connection is sent again on reconnect', { timeout: 90_000 }, async () => {
  const { service } = v.stack;
  const anaPage = await open(ana);
  await service.call('POST', '/__test/delays', { kind: 'event', event: 'voice-joined', hold: true, times: 1 });
  try {
    await anaPage.locator('.channel-row.voice', { hasText: 'sala' }).click();
    await until('the answer held', async () => (await service.call('GET', '/__test/delays')).body.held === 1);
    // The connection drops with the answer still on its way; the answer goes to the closed one.
    await service.call('POST', '/__test/drop-transports', { userId: ana.userId });
    await service.call('POST', '/__test/release');
    await anaPage.locator('.voice-room').waitFor();
    assert.deepEqual(
      (await service.call('GET', '/__test/connections')).body.connections.filter((c) => c.userId === ana.userId).map((c) => c.voiceChannelId),
      [v.channels.sala.id],
    );
  } finally {
    await service.call('DELETE', '/__test/delays');
  }
});
