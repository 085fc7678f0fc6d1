// Voice engine in Debian's chromium with fake devices: audio both ways in calls of two and
// three, the noise gate's closing after its hangover, mute, playback while the pane shows a
// text channel or the settings, and a member who comes back on a new connection.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { energyOver, gainsEnergy, hearsRising, joinVoice, probe, startVoiceStack, until, TONE_MS, QUIET_MS } from './voice-engine-support.js';
import { receivedEvents } from '../lib/wire.js';

let v;
let ana;
let bruno;
let carla;
let anaPage;
let brunoPage;
let carlaPage;

before(async () => {
  v = await startVoiceStack(3, 'eng');
  [ana, bruno, carla] = v.users;
  anaPage = await v.open(ana);
  brunoPage = await v.open(bruno);
  carlaPage = await v.open(carla);
});
after(async () => {
  await v?.close();
});

const loud = (levels) => levels.filter((x) => x > 0.1).length;

const SILENT = 0.0005;
/** Above the quiet tone as it arrives; the gate's closing ramp falls from here to silence in ~100 ms. */
const QUIET_MAX = 0.01;

/**
 * Reads what the gate did after each end of the tone in a level trace ([{t, level}]): whether
 * the path fell silent and stayed silent until the tone came back (the tone's own attack may
 * show in the last sample), for how long, and for how long the quiet tone passed before that
 * (the hangover, in page time). The sender's audio processing may dip the quiet tone right
 * after the loud one, so only the silence that lasts until the tone returns is the gate's.
 * Only ends whose quiet part was seen whole count; the hangover's length is pinned by the
 * unit tests on a fake clock.
 */
function gateClosings(trace) {
  const out = [];
  for (let i = 1; i < trace.length; i++) {
    if (!(trace[i - 1].level > 0.1 && trace[i].level <= 0.1)) continue;
    let next = i;
    while (next < trace.length && trace[next].level <= 0.1) next++;
    if (next === trace.length) break;
    const quiet = trace.slice(i, next);
    let end = quiet.length;
    if (end > 0 && quiet[end - 1].level > SILENT) end--;
    let from = end;
    while (from > 0 && quiet[from - 1].level <= SILENT) from--;
    const closed = from < end;
    const quietFrom = quiet.findIndex((s) => s.level <= QUIET_MAX);
    out.push({
      closed,
      silentMs: closed ? quiet[end - 1].t - quiet[from].t : 0,
      passedMs: closed && quietFrom >= 0 && quietFrom <= from ? quiet[from].t - quiet[quietFrom].t : 0,
    });
  }
  return out;
}

test('two members hear each other through the gate; mute silences; playback survives other panes', { timeout: 120_000 }, async () => {
  await joinVoice(anaPage);
  await joinVoice(brunoPage);
  await hearsRising(anaPage, bruno, 'ana');
  await hearsRising(brunoPage, ana, 'bruno');

  // The played element carries the tone; after each tone the quiet part still passes for the
  // hangover, then the gate closes to silence and holds it until the tone returns.
  const trace = await probe(anaPage, 'levelTrace', bruno.userId, 2 * (TONE_MS + QUIET_MS) + 300);
  const levels = trace.map((s) => s.level);
  const shown = levels.map((x) => x.toFixed(4)).join(' ');
  assert.ok(loud(levels) >= 10, `tone heard: ${loud(levels)} loud windows`);
  const closings = gateClosings(trace);
  assert.ok(closings.length >= 1, `a whole quiet part: ${shown}`);
  for (const c of closings) assert.ok(c.closed && c.silentMs >= 150, `the gate closes and holds silence: ${JSON.stringify(closings)} ${shown}`);
  // Longer than the closing ramp alone; a loaded machine only lengthens it.
  assert.ok(closings.some((c) => c.passedMs >= 200), `the quiet tone passes for the hangover: ${JSON.stringify(closings)} ${shown}`);

  // Mute: no energy and no sound reach Ana; unmute brings both back. Energies are compared over
  // the same length of received audio.
  const unmutedRef = await energyOver(brunoPage, ana, 2.5);
  await brunoPage.getByRole('button', { name: 'Silenciar microfone' }).click();
  await brunoPage.getByRole('button', { name: 'Ativar microfone' }).waitFor();
  // Sound sent before the click may still be on its way: wait until it has played out.
  await until('silence at Ana after the mute', async () => (await energyOver(anaPage, bruno, 0.5)) < unmutedRef / 5000);
  const mutedGain = await energyOver(anaPage, bruno, 2.5);
  assert.ok(mutedGain < unmutedRef / 1000, `no energy while muted: ${mutedGain} against ${unmutedRef}`);
  assert.equal(loud(await probe(anaPage, 'levels', bruno.userId, 2100)), 0);
  await gainsEnergy(brunoPage, ana, 0.01, 'Ana still heard by Bruno');
  await brunoPage.getByRole('button', { name: 'Ativar microfone' }).click();
  await gainsEnergy(anaPage, bruno, 0.01, 'energy after unmute');

  // Ana opens the text channel, then the server settings: Bruno stays audible all along.
  const heardLoud = (what) => until(what, async () => loud(await probe(anaPage, 'levels', bruno.userId, 2100)) > 5);
  await anaPage.locator('.channel-row', { hasText: 'geral' }).click();
  await anaPage.getByPlaceholder('Message this channel').waitFor();
  assert.equal(await probe(anaPage, 'playing', bruno.userId), true);
  await heardLoud('heard while the text channel is shown');
  await anaPage.getByRole('button', { name: 'Configuracoes' }).click();
  await anaPage.getByPlaceholder('Nome do canal').waitFor();
  await heardLoud('heard while the settings are shown');
  await gainsEnergy(brunoPage, ana, 0.01, 'Ana still sends');
});

test('a third member is heard by both and hears both; one connection per other member', { timeout: 90_000 }, async () => {
  await joinVoice(carlaPage);
  for (const [page, from, who] of [
    [carlaPage, ana, 'carla'],
    [carlaPage, bruno, 'carla'],
    [anaPage, carla, 'ana'],
    [brunoPage, carla, 'bruno'],
    [anaPage, bruno, 'ana'],
  ]) {
    await hearsRising(page, from, who);
  }
  for (const page of [anaPage, brunoPage, carlaPage]) {
    assert.equal(await probe(page, 'liveCount'), 2);
    assert.deepEqual((await probe(page, 'audioUsers')).sort(), v.users.filter((u) => u !== page.user).map((u) => u.userId).sort());
  }
});

test('a member back on a new connection gets a fresh one, and a late leave of the old one keeps it', { timeout: 90_000 }, async () => {
  // Bruno's leave reaches the others late: held until the new join and offer are through.
  const { service } = v.stack;
  await service.call('POST', '/__test/delays', { kind: 'event', event: 'voice-peer-left', hold: true, times: 2 });
  const listedIn = (page, user) =>
    page.locator('.voice-peers-wrap', { hasText: 'Neste canal' }).locator('.voice-peer:not(.self)', { hasText: user.username }).count();
  const leavesOfBruno = async (page) => (await receivedEvents(page, 'voice-peer-left')).filter((p) => p?.userId === bruno.userId).length;
  assert.equal(await listedIn(carlaPage, bruno), 1, 'Bruno listed in Carla\'s room');
  const before = await anaPage.evaluate(() => window.__vkPcs.length);
  const leavesBefore = [await leavesOfBruno(anaPage), await leavesOfBruno(carlaPage)];
  await service.call('POST', '/__test/drop-transports', { userId: bruno.userId });
  await until('a fresh connection for Bruno at Ana', async () =>
    (await anaPage.evaluate(() => window.__vkPcs.length)) > before ? true : undefined,
  );
  await hearsRising(anaPage, bruno, 'ana after the reconnect');
  await hearsRising(brunoPage, ana, 'bruno after the reconnect');
  await hearsRising(carlaPage, bruno, 'carla after the reconnect');
  await until('the old connection\'s leaves held', async () => (await service.call('GET', '/__test/delays')).body.held === 2);
  await service.call('POST', '/__test/release');
  for (const [i, page] of [anaPage, carlaPage].entries()) {
    await until(`the late leave at ${page.user.username}`, async () => (await leavesOfBruno(page)) > leavesBefore[i]);
  }
  await gainsEnergy(anaPage, bruno, 0.01, 'Bruno still heard by Ana after the late leave');
  await gainsEnergy(carlaPage, bruno, 0.01, 'Bruno still heard by Carla after the late leave');
  assert.equal(await listedIn(carlaPage, bruno), 1, 'Bruno still listed in Carla\'s room after the late leave');
  await service.call('DELETE', '/__test/delays');
});

test('leaving removes the member everywhere; the engine is usable for the next call', { timeout: 90_000 }, async () => {
  await carlaPage.getByRole('button', { name: 'Sair do canal de voz' }).click();
  for (const page of [anaPage, brunoPage]) {
    await until('Carla gone', async () => !(await probe(page, 'audioUsers')).includes(carla.userId));
  }
  assert.equal(await probe(carlaPage, 'liveCount'), 0);
  await joinVoice(carlaPage);
  await hearsRising(carlaPage, ana, 'carla again');
  await hearsRising(anaPage, carla, 'ana hears carla again');
});
