// Screen share between members of a call in Debian's chromium (fake display capture): VP9
// decoded by the watcher, tiles only for watched screens, a newcomer receiving a running
// share, stop removing the tiles, and two members starting to share at the same moment.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { joinVoice, probe, startVoiceStack, until } from './voice-engine-support.js';

let v;
let ana;
let bruno;
let carla;
let anaPage;
let brunoPage;
let carlaPage;

before(async () => {
  v = await startVoiceStack(3, 'scr');
  [ana, bruno, carla] = v.users;
  anaPage = await v.open(ana);
  brunoPage = await v.open(bruno);
  carlaPage = await v.open(carla);
});
after(async () => {
  await v?.close();
});

const tile = (page, user) => page.locator(`.remote-video-wrap[data-remote-user="${user.userId}"]`);
const watchButton = (page, user) => page.locator('.voice-peer', { hasText: user.username }).locator('.btn-watch');

/** Waits until the page decodes rising VP9 frames from the user and the tile's video has a size. */
async function seesScreen(page, from, what) {
  const first = await until(`${what}: frames from ${from.username}`, async () => {
    const s = (await probe(page, 'video', from.userId)).find((x) => x.framesDecoded > 0);
    return s;
  });
  assert.equal(first.codec, 'video/VP9', `${what}: codec`);
  await until(`${what}: more frames from ${from.username}`, async () =>
    (await probe(page, 'video', from.userId)).some((x) => x.framesDecoded > first.framesDecoded) ? true : undefined,
  );
  await until(`${what}: tile video has a picture`, async () =>
    (await tile(page, from).locator('video').evaluate((el) => el.videoWidth)) > 0 ? true : undefined,
  );
}

const offersSent = async () => (await v.stack.service.call('GET', '/__test/events?event=voice-webrtc-offer')).body.events.length;

async function startShare(page) {
  await page.getByRole('button', { name: 'Compartilhar tela' }).click();
  await page.getByRole('button', { name: 'Parar de compartilhar tela' }).waitFor();
}

test('a watched screen arrives in VP9; tiles only when watched; close and watch again', { timeout: 120_000 }, async () => {
  await joinVoice(anaPage);
  await joinVoice(brunoPage);
  await startShare(anaPage);
  await watchButton(brunoPage, ana).waitFor();
  assert.equal(await watchButton(brunoPage, ana).innerText(), 'Assistir');
  // The video is received before anyone watches, but no tile shows it.
  // Once the track carries media everything its arrival sets off has run.
  await until('Bruno receives the screen', async () => ((await probe(brunoPage, 'video', ana.userId)).length > 0 ? true : undefined));
  await until('the screen\'s track flowing at Bruno', () => probe(brunoPage, 'videoFlowing', ana.userId));
  assert.equal(await brunoPage.locator('.remote-video-wrap').count(), 0);

  await watchButton(brunoPage, ana).click();
  await tile(brunoPage, ana).waitFor();
  await seesScreen(brunoPage, ana, 'bruno');
  assert.equal(await tile(brunoPage, ana).locator('.remote-video-fullscreen-btn').innerText(), 'Tela cheia');

  // The tile's close button, then watching again shows it at once without a new offer.
  await tile(brunoPage, ana).locator('.remote-video-unwatch-btn').click();
  await tile(brunoPage, ana).waitFor({ state: 'detached' });
  assert.equal(await watchButton(brunoPage, ana).innerText(), 'Assistir');
  // A tile that needed a new offer would show only after that offer went through the service.
  const offersBefore = await offersSent();
  await watchButton(brunoPage, ana).click();
  await tile(brunoPage, ana).waitFor();
  assert.equal(await offersSent(), offersBefore, 'shown without a new offer');
  await seesScreen(brunoPage, ana, 'bruno again');
});

test('a newcomer receives the running share', { timeout: 90_000 }, async () => {
  await joinVoice(carlaPage);
  await watchButton(carlaPage, ana).waitFor();
  await watchButton(carlaPage, ana).click();
  await tile(carlaPage, ana).waitFor();
  await seesScreen(carlaPage, ana, 'carla');
  // Bruno keeps his picture through the hand-over.
  await seesScreen(brunoPage, ana, 'bruno during the hand-over');
});

test('stopping the share removes the tiles', { timeout: 60_000 }, async () => {
  await anaPage.getByRole('button', { name: 'Parar de compartilhar tela' }).click();
  await anaPage.getByRole('button', { name: 'Compartilhar tela' }).waitFor();
  for (const page of [brunoPage, carlaPage]) {
    await tile(page, ana).waitFor({ state: 'detached' });
    await watchButton(page, ana).waitFor({ state: 'detached' });
  }
});

test('two members starting to share at the same moment both arrive', { timeout: 120_000 }, async () => {
  // Offers are held until Bruno's and Carla's offers to each other have both been sent: each
  // receives the other's while its own is still unanswered, so the renegotiations cross. A share
  // shows as running once its offers are out.
  await v.stack.service.call('DELETE', '/__test/events');
  await v.stack.service.call('POST', '/__test/delays', { kind: 'event', event: 'voice-webrtc-offer', hold: true });
  const offers = async () =>
    (await v.stack.service.call('GET', '/__test/events?event=voice-webrtc-offer')).body.events.map((e) => `${e.userId}>${e.payload?.targetUserId}`);
  try {
    await Promise.all([
      brunoPage.getByRole('button', { name: 'Compartilhar tela' }).click(),
      carlaPage.getByRole('button', { name: 'Compartilhar tela' }).click(),
    ]);
    for (const page of [brunoPage, carlaPage]) await page.getByRole('button', { name: 'Parar de compartilhar tela' }).waitFor();
    const crossing = [`${bruno.userId}>${carla.userId}`, `${carla.userId}>${bruno.userId}`];
    const sent = async () => {
      const seen = await offers();
      return crossing.every((o) => seen.includes(o)) ? true : undefined;
    };
    await until('Bruno and Carla both offer', sent).catch(
      async (err) => {
        throw new Error(`${err.message}; offers sent: ${(await offers()).join(', ')}`);
      },
    );
  } finally {
    await v.stack.service.call('DELETE', '/__test/delays');
  }
  for (const [page, sharer, who] of [
    [anaPage, bruno, 'ana'],
    [anaPage, carla, 'ana'],
    [brunoPage, carla, 'bruno'],
    [carlaPage, bruno, 'carla'],
  ]) {
    await watchButton(page, sharer).waitFor();
    await watchButton(page, sharer).click();
    await tile(page, sharer).waitFor();
    await seesScreen(page, sharer, who);
  }
  assert.equal(await anaPage.locator('.remote-video-wrap').count(), 2);
  // The offers met: one side gave way.
  const rollbacks = (await probe(brunoPage, 'rollbacks')) + (await probe(carlaPage, 'rollbacks'));
  assert.ok(rollbacks >= 1, `rollbacks: ${rollbacks}`);
});
