// Voice calls between members in separate browser contexts: joining and leaving, occupancy badges,
// the tray state told to a recording host stub, the notification sounds, and the session's faults.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { createAccount, signInWithPassword, signOutFromMenu } from '../lib/accounts.js';
import { stillPicture, until } from '../lib/wait.js';
import { pageCaughtUp, serviceCaughtUp } from '../lib/wire.js';
import { closePages } from './voice-engine-support.js';

const MEDIA_ARGS = [
  '--allow-loopback-in-peer-connection',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
];
const SHOTS = process.env.VOKARA_E2E_SHOTS ?? '/tmp';

let stack;
let world;
before(async () => {
  stack = await startStack({ chromiumArgs: MEDIA_ARGS });
  world = await createWorld(stack.service);
});
after(async () => {
  await stack?.close();
});
// Every page a test opened is closed after it (its connection with it, which ends its call).
const openPages = [];
afterEach(async () => {
  await closePages(openPages);
  await stack.service.call('DELETE', '/__test/delays');
  await stack.service.call('DELETE', '/__test/events');
});

/** Ana owns "Vozes" (text "geral", voice "Sala" and "Outra") with Bruno and Carla as members, and "Outro". */
async function createWorld(service) {
  const ana = await createAccount(service, { email: 'ana@voice.test', username: 'ana' });
  const bruno = await createAccount(service, { email: 'bruno@voice.test', username: 'bruno' });
  const carla = await createAccount(service, { email: 'carla@voice.test', username: 'carla' });
  const login = await service.call('POST', '/auth/login-password', { email: ana.email, password: ana.password });
  const token = login.body.token;
  const must = async (p) => {
    const r = await p;
    if (r.status >= 300) throw new Error(JSON.stringify(r.body));
    return r.body;
  };
  const server = (await must(service.call('POST', '/api/servers', { name: 'Vozes' }, token))).server;
  const channel = async (kind, name) =>
    (await must(service.call('POST', `/api/servers/${server.id}/channels`, { kind, name }, token))).channel;
  const geral = await channel('text', 'geral');
  const sala = await channel('voice', 'Sala');
  const outra = await channel('voice', 'Outra');
  for (const u of [bruno, carla]) await must(service.call('POST', `/api/servers/${server.id}/members`, { email: u.email }, token));
  await must(service.call('POST', '/api/servers', { name: 'Outro' }, token));
  return { ana, bruno, carla, server, geral, sala, outra };
}

/**
 * Page instrumentation: a host stub recording invokes, a record of sound plays by asset name,
 * and the microphone and screen requests with their tracks; either request can be held.
 */
function instrument() {
  window.__invokes = [];
  window.__VOKARA_IPC__ = {
    invoke(cmd, args) {
      window.__invokes.push([cmd, args]);
      return Promise.resolve(null);
    },
  };
  const names = ['join-channel', 'leave-channel', 'screenshare-available', 'started-watching-your-screenshare'];
  window.__plays = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...a) {
    const file = (this.src || '').split('/').pop();
    const name = names.find((n) => file.startsWith(n));
    if (name) window.__plays.push(name);
    return play.apply(this, a);
  };
  window.__media = { mic: 0, screen: 0, tracks: [], hold: {}, release: {} };
  const wrap = (method, key) => {
    const md = navigator.mediaDevices;
    const original = md[method].bind(md);
    md[method] = async (constraints) => {
      window.__media[key] += 1;
      if (window.__media.hold[key]) await new Promise((r) => (window.__media.release[key] = r));
      const stream = await original(constraints);
      window.__media.tracks.push(...stream.getTracks());
      return stream;
    };
  };
  wrap('getUserMedia', 'mic');
  wrap('getDisplayMedia', 'screen');
  window.__pcs = [];
  const PC = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends PC {
    constructor(...a) {
      super(...a);
      window.__pcs.push(this);
    }
  };
}

async function openMember(user) {
  const page = await stack.newPage();
  openPages.push(page);
  page.voiceLines = [];
  page.on('console', async (msg) => {
    if (!msg.text().startsWith('[voice]')) return;
    const args = await Promise.all(msg.args().map((a) => a.jsonValue().catch(() => null)));
    page.voiceLines.push(args);
  });
  await page.context().addInitScript(instrument);
  await signInWithPassword(page, stack.webUrl, user);
  await page.locator(`nav[aria-label="Navigation"] [aria-label="${world.server.name}"]`).first().click();
  await page.locator('.row-item.voice', { hasText: world.sala.name }).waitFor();
  return page;
}

const voiceRow = (page, name) => page.locator('.row-item.voice', { hasText: name });
const badge = (page, name) => voiceRow(page, name).locator('.occupancyBadge');
const title = (page) => page.locator('.main-header__title').innerText();
const plays = (page) => page.evaluate(() => window.__plays);
const trayModes = (page) =>
  page.evaluate(() => window.__invokes.filter(([c]) => c === 'set_tray_icon_state').map(([, a]) => a.mode));
const peerNames = (page) => page.locator('.voice-room .voice-peer__name').allInnerTexts();
const events = async (user, event) =>
  (await stack.service.call('GET', `/__test/events?userId=${user.userId}&event=${event}`)).body.events;
const callOf = async (user) =>
  (await stack.service.call('GET', '/__test/connections')).body.connections.find((c) => c.userId === user.userId)?.voiceChannelId ?? null;

async function joinSala(page, peers, channelName = world.sala.name) {
  await voiceRow(page, channelName).click();
  await page.locator('.voice-room').waitFor();
  await until(`${peers} members in the room`, async () => (await peerNames(page)).length === peers + 1);
}

async function leave(page) {
  await page.locator('.voice-leave').click();
  await page.locator('.voice-room').waitFor({ state: 'detached' });
}

test('two members join and leave: room, badges, tray state and sounds', { timeout: 120_000 }, async () => {
  const ana = await openMember(world.ana);
  const bruno = await openMember(world.bruno);
  assert.equal(await badge(ana, 'Sala').count(), 0);

  await joinSala(ana, 0);
  assert.equal((await title(ana)).trim(), 'Voice — Sala');
  assert.deepEqual(await peerNames(ana), ['ana (Você)']);
  await badge(bruno, 'Sala').filter({ hasText: '1' }).waitFor();
  assert.ok(await voiceRow(ana, 'Sala').locator('.voice-channel-icon--in-call').count());

  await joinSala(bruno, 1);
  await until('bruno in ana’s room', async () => (await peerNames(ana)).length === 2);
  assert.deepEqual(await peerNames(ana), ['ana (Você)', 'bruno']);
  assert.deepEqual(await peerNames(bruno), ['bruno (Você)', 'ana']);
  for (const p of [ana, bruno]) await badge(p, 'Sala').filter({ hasText: '2' }).waitFor();
  await badge(ana, 'Sala').hover();
  await ana.getByText('2 na chamada').waitFor();

  // Mute and unmute, once Ana holds her microphone: a mute pressed while it is still being opened
  // gives way to the fresh microphone, which starts unmuted. Her answer to Bruno's offer is made
  // with that microphone.
  await until('ana’s microphone open', async () => (await events(world.ana, 'voice-webrtc-answer')).length > 0, 30_000);
  await ana.getByRole('button', { name: 'Silenciar microfone' }).click();
  await ana.getByRole('button', { name: 'Ativar microfone' }).click();
  await ana.getByRole('button', { name: 'Silenciar microfone' }).waitFor();

  // Ana shares; Bruno hears it is available and watches, which Ana hears.
  await ana.getByRole('button', { name: 'Compartilhar tela' }).click();
  await ana.getByRole('button', { name: 'Parar de compartilhar tela' }).waitFor();
  const watch = bruno.locator('.voice-peer', { hasText: 'ana' }).locator('.btn-watch');
  await watch.filter({ hasText: 'Assistir' }).waitFor();
  await watch.click();
  await watch.filter({ hasText: 'Deixar de assistir' }).waitFor();
  await until('the watching sound', async () => (await plays(ana)).includes('started-watching-your-screenshare'));
  await ana.mouse.move(700, 600);
  await stillPicture(ana);
  await ana.screenshot({ path: join(SHOTS, 'voice-room.png') });
  await bruno.waitForFunction(() => document.querySelector('.remote-videos video')?.videoWidth > 0);
  await bruno.mouse.move(700, 600);
  await stillPicture(bruno);
  await bruno.screenshot({ path: join(SHOTS, 'voice-room-watching.png') });

  await leave(bruno);
  await until('bruno gone from ana’s room', async () => (await peerNames(ana)).length === 1);
  await badge(ana, 'Sala').filter({ hasText: '1' }).waitFor();
  await leave(ana);
  await until('no badge once the call is empty', async () => (await badge(bruno, 'Sala').count()) === 0);
  assert.match(await ana.locator('.server-workspace').innerText(), /This hub has no text channels yet\./);

  await until('five tray states', async () => (await trayModes(ana)).length === 5);
  assert.deepEqual(await trayModes(ana), ['default', 'voice', 'muted', 'voice', 'default']);
  assert.deepEqual(await trayModes(bruno), ['default', 'voice', 'default']);

  // Each member's sounds, in order.
  assert.deepEqual(await plays(ana), [
    'join-channel', // own join
    'join-channel', // bruno joins
    'started-watching-your-screenshare',
    'leave-channel', // bruno leaves
    'leave-channel', // own leave
  ]);
  assert.deepEqual(await plays(bruno), [
    'join-channel', // own join
    'screenshare-available',
    'leave-channel', // own leave
  ]);
  assert.deepEqual(
    (await events(world.ana, 'leave-voice')).map((e) => e.payload),
    [{ channelId: world.sala.id }],
  );
  assert.deepEqual(ana.voiceLines, [
    ['[voice] entrou no canal de voz', { channelId: world.sala.id, name: 'Sala' }],
    ['[voice] saiu do canal de voz', { channelId: world.sala.id, name: 'Sala' }],
  ]);
  assert.deepEqual([...ana.errors, ...bruno.errors], []);
});

// The answer to the join is held back while the user moves elsewhere.
for (const [name, moveAway] of [
  ['another server', (page) => page.locator('nav[aria-label="Navigation"] [aria-label="Outro"]').first().click()],
  ['another voice channel', (page) => voiceRow(page, 'Outra').click()],
]) {
  test(`a join answered after the user went to ${name} opens no microphone and leaves that call`, { timeout: 90_000 }, async () => {
    const carla = await openMember(world.carla);
    await joinSala(carla, 0);
    const ana = await openMember(world.ana);
    await stack.service.call('POST', '/__test/delays', { kind: 'event', event: 'voice-joined', ms: 1500, times: 1 });
    await voiceRow(ana, 'Sala').click();
    assert.equal((await title(ana)).trim(), 'A ligar…');
    await moveAway(ana);
    // The held answer arrives; the client leaves Sala at once.
    await until('leave-voice for Sala', async () => (await events(world.ana, 'leave-voice')).some((e) => e.payload.channelId === world.sala.id));
    await until('ana gone from carla’s room', async () => (await peerNames(carla)).length === 1);
    assert.deepEqual(await events(world.ana, 'voice-webrtc-offer'), []);
    if (name === 'another server') {
      assert.equal(await callOf(world.ana), null);
      assert.equal(await ana.evaluate(() => window.__media.mic), 0);
      assert.equal(await ana.locator('.voice-room').count(), 0);
      assert.ok(!(await trayModes(ana)).includes('voice'));
    } else {
      // The channel clicked last is the one joined.
      await ana.locator('.voice-room').waitFor();
      assert.equal((await title(ana)).trim(), 'Voice — Outra');
      assert.equal(await callOf(world.ana), world.outra.id);
      await leave(ana);
    }
    await leave(carla);
  });
}

test('leaving while the microphone prompt is open sends no offer and releases the microphone', { timeout: 90_000 }, async () => {
  const carla = await openMember(world.carla);
  await joinSala(carla, 0);
  const ana = await openMember(world.ana);
  await ana.evaluate(() => (window.__media.hold.mic = true));
  await joinSala(ana, 1);
  await until('the held microphone request', () => ana.evaluate(() => typeof window.__media.release.mic === 'function'));
  await leave(ana);
  await ana.evaluate(() => window.__media.release.mic());
  // The microphone lands after the leave: the client stops it, opens no connection and sends nothing.
  await until('the late microphone stopped', () =>
    ana.evaluate(() => window.__media.tracks.length > 0 && window.__media.tracks.every((t) => t.readyState === 'ended')),
  );
  assert.equal(await ana.evaluate(() => window.__pcs.length), 0, 'no peer connection');
  await serviceCaughtUp(ana, stack.service);
  assert.deepEqual(await events(world.ana, 'voice-webrtc-offer'), []);
  const tracks = await ana.evaluate(() => window.__media.tracks.map((t) => t.readyState));
  assert.ok(tracks.every((s) => s === 'ended'), `microphone tracks: ${tracks}`);
  assert.equal(await callOf(world.ana), null);
  await until('ana gone from carla’s room', async () => (await peerNames(carla)).length === 1);
  await leave(carla);
});

test('leaving while the screen picker is open announces no share and stops the capture', { timeout: 90_000 }, async () => {
  const carla = await openMember(world.carla);
  await joinSala(carla, 0);
  const ana = await openMember(world.ana);
  await joinSala(ana, 1);
  await ana.evaluate(() => (window.__media.hold.screen = true));
  await ana.getByRole('button', { name: 'Compartilhar tela' }).click();
  await until('the held screen request', () => ana.evaluate(() => typeof window.__media.release.screen === 'function'));
  await leave(ana);
  await ana.evaluate(() => window.__media.release.screen());
  // The capture lands after the leave: the client stops it and announces nothing.
  await until('the late capture stopped', () =>
    ana.evaluate(() => {
      const video = window.__media.tracks.filter((t) => t.kind === 'video');
      return video.length > 0 && video.every((t) => t.readyState === 'ended');
    }),
  );
  await serviceCaughtUp(ana, stack.service);
  assert.deepEqual(await events(world.ana, 'voice-screenshare-start'), []);
  const video = await ana.evaluate(() => window.__media.tracks.filter((t) => t.kind === 'video').map((t) => t.readyState));
  assert.ok(video.every((s) => s === 'ended'), `screen tracks: ${video}`);
  await pageCaughtUp(carla, stack.service, world.carla);
  assert.equal(await carla.locator('.btn-watch').count(), 0);
  await leave(carla);
});

test('remote audio keeps playing after a visit to a text channel or the server settings', { timeout: 90_000 }, async () => {
  const bruno = await openMember(world.bruno);
  await joinSala(bruno, 0);
  const ana = await openMember(world.ana);
  await joinSala(ana, 1);
  const brunoAudio = `audio[data-remote-user="${world.bruno.userId}"]`;
  const audioState = () =>
    ana.evaluate((sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      el.dataset.marker ??= String(Math.random());
      const track = el.srcObject?.getAudioTracks()[0];
      return { marker: el.dataset.marker, paused: el.paused, track: track?.readyState ?? null };
    }, brunoAudio);
  const first = await until('bruno’s audio playing for ana', async () => {
    const s = await audioState();
    return s && s.track === 'live' && !s.paused ? s : null;
  });
  const backToRoom = async () => {
    await ana.locator('nav[aria-label="Navigation"] [aria-label="Amigos"]').click();
    await ana.locator(`nav[aria-label="Navigation"] [aria-label="${world.server.name}"]`).first().click();
    await ana.locator('.voice-room').waitFor({ state: 'visible' });
  };
  for (const visit of [
    () => ana.locator('.channel-row', { hasText: 'geral' }).first().click(),
    () => ana.locator('button', { hasText: 'Configuracoes' }).click(),
  ]) {
    await visit();
    await ana.locator('.voice-room').waitFor({ state: 'hidden' });
    assert.deepEqual(await audioState(), first, 'the audio goes on while the pane shows something else');
    await backToRoom();
    assert.deepEqual(await audioState(), first, 'the same element plays when the room is back');
  }
  await leave(ana);
  await leave(bruno);
});

test('a sharer who leaves or whose departure is announced alone is no longer listed as sharing', { timeout: 90_000 }, async () => {
  const bruno = await openMember(world.bruno);
  await joinSala(bruno, 0);
  const ana = await openMember(world.ana);
  await joinSala(ana, 1);
  const watchAna = bruno.locator('.voice-peer', { hasText: 'ana' }).locator('.btn-watch');

  // The service announces only the departure, without ending the share first.
  await ana.getByRole('button', { name: 'Compartilhar tela' }).click();
  await watchAna.waitFor();
  await watchAna.click();
  await stack.service.call('POST', '/__test/inject', {
    userId: world.bruno.userId,
    event: 'voice-peer-left',
    payload: { channelId: world.sala.id, userId: world.ana.userId },
  });
  await until('ana gone from bruno’s room', async () => (await peerNames(bruno)).length === 1);
  // Ana's next appearance in the call lists her without a share.
  await stack.service.call('POST', '/__test/inject', {
    userId: world.bruno.userId,
    event: 'voice-peer-joined',
    payload: { channelId: world.sala.id, userId: world.ana.userId, email: world.ana.email, username: 'ana' },
  });
  await bruno.locator('.voice-peer', { hasText: 'ana' }).waitFor();
  assert.equal(await watchAna.count(), 0);
  assert.equal(await bruno.locator('.remote-videos > *').count(), 0);

  // A real leave while sharing.
  await leave(ana);
  await joinSala(ana, 1);
  await ana.getByRole('button', { name: 'Compartilhar tela' }).click();
  await watchAna.waitFor();
  await leave(ana);
  await until('ana gone again', async () => (await peerNames(bruno)).length === 1);
  assert.equal(await bruno.locator('.btn-watch').count(), 0);
  await leave(bruno);
});

test('signing out during a call returns the tray to default and tells the service nothing', { timeout: 60_000 }, async () => {
  const ana = await openMember(world.ana);
  await joinSala(ana, 0);
  await signOutFromMenu(ana);
  await until('the tray state after the sign-out', async () => (await trayModes(ana)).length === 3);
  assert.deepEqual(await trayModes(ana), ['default', 'voice', 'default']);
  assert.deepEqual(await events(world.ana, 'leave-voice'), []);
  assert.deepEqual(ana.voiceLines.at(-1), [
    '[voice] saiu do canal de voz',
    { channelId: world.sala.id, name: 'Sala', reason: 'componente desmontado' },
  ]);
  assert.deepEqual(await plays(ana), ['join-channel']);
});

// The service ends a call by itself: each client hears the others leave and is told to drop the call.
test('a call the service ends, by deleting its channel or removing a member, is left by every client it ended for', { timeout: 150_000 }, async () => {
  const login = await stack.service.call('POST', '/auth/login-password', { email: world.ana.email, password: world.ana.password });
  const token = login.body.token;
  const fim = (await stack.service.call('POST', `/api/servers/${world.server.id}/channels`, { kind: 'voice', name: 'Fim' }, token)).body.channel;
  const members = [world.ana, world.bruno, world.carla];
  const pages = [];
  for (const user of members) {
    const page = await openMember(user);
    await voiceRow(page, 'Fim').waitFor();
    await joinSala(page, pages.length, 'Fim');
    pages.push(page);
  }
  for (const page of pages) await until('three in the call', async () => (await peerNames(page)).length === 3);
  /** The call is over on this page: no room, the microphone and every peer connection closed, the tray back to default. */
  const callOver = (page) =>
    until('the call over', () =>
        page.evaluate(async () => {
          const gone = !document.querySelector('.voice-room');
          const tracks = window.__media.tracks.filter((t) => t.kind === 'audio').every((t) => t.readyState === 'ended');
          const pcs = window.__pcs.every((pc) => pc.connectionState === 'closed');
          const tray = window.__invokes.filter(([c]) => c === 'set_tray_icon_state').at(-1)?.[1].mode === 'default';
          return gone && tracks && pcs && tray;
        }));

  // Carla is removed: her client leaves the call, the others go on without her.
  const removed = await stack.service.call('DELETE', `/api/servers/${world.server.id}/members/${world.carla.userId}`, undefined, token);
  assert.equal(removed.status, 200);
  await callOver(pages[2]);
  // Told by the service at once, not by the next refresh of the server list.
  await until('carla’s second console line', async () => pages[2].voiceLines.length === 2);
  assert.deepEqual(
    pages[2].voiceLines.map(([line]) => line),
    ['[voice] entrou no canal de voz', '[voice] falha ao entrar no canal de voz (servidor recusou)'],
  );
  for (const page of pages.slice(0, 2)) await until('carla gone', async () => (await peerNames(page)).length === 2);
  assert.equal(await callOf(world.ana), fim.id);
  assert.equal(await pages[0].locator('.voice-room').count(), 1);
  assert.equal(await callOf(world.carla), null);

  // The channel is deleted: both clients still in the call leave it.
  const deleted = await stack.service.call('DELETE', `/api/servers/${world.server.id}/channels/${fim.id}`, undefined, token);
  assert.equal(deleted.status, 200);
  for (const page of pages.slice(0, 2)) await callOver(page);
  assert.deepEqual([await callOf(world.ana), await callOf(world.bruno)], [null, null]);
  for (const page of pages) assert.equal(await page.evaluate(() => window.__plays.filter((n) => n === 'leave-channel').length), 2);
  assert.deepEqual(pages.flatMap((p) => p.errors), []);

  await stack.service.call('POST', `/api/servers/${world.server.id}/members`, { email: world.carla.email }, token);
});
