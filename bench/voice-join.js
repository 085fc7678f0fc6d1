#!/usr/bin/env node
// Voice join benchmark: time from the click on a voice channel to decoded audio, both ways, in
// calls of 2, 4 and 6 members on loopback (Debian's chromium, fake microphone with a steady
// tone, the local chat service). For each size, the last member joins a call the others already
// hold, then leaves, ROUNDS times; prints the median and the worst time until the newcomer hears
// the first member and every member, and until the first member and every member hear the
// newcomer, with the machine's load average.
// Usage: node bench/voice-join.js [ROUNDS (default 5)] [SIZES (default 2,4,6)]
import { loadavg } from 'node:os';
import { joinVoice, startVoiceStack, until } from '../e2e/tests/voice-engine-support.js';

const rounds = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '2,4,6').split(',').map(Number);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * In the page: waits until `count` connections made after the first `from` decode audio;
 * answers the wall-clock time each was first heard at (Date.now, shared by the pages).
 */
async function heardAt([from, count]) {
  const heard = new Map();
  const end = Date.now() + 30_000;
  while (Date.now() < end) {
    for (const pc of window.__vkPcs.slice(from)) {
      if (heard.has(pc) || pc.signalingState === 'closed') continue;
      const report = await pc.getStats();
      report.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio' && (s.totalAudioEnergy ?? 0) > 0 && !heard.has(pc)) heard.set(pc, Date.now());
      });
    }
    if (heard.size >= count) return [...heard.values()];
    await new Promise((r) => setTimeout(r, 5));
  }
  return null;
}

/**
 * One timed join: the holders watch for the newcomer's connection, the joiner clicks the voice
 * row. Answers {newcomerHears: [first, all], membersHear: [first, all]} in ms from the click.
 */
async function timeJoin(joiner, holders) {
  const bases = await Promise.all(holders.map((p) => p.evaluate(() => window.__vkPcs.length)));
  const watching = holders.map((p, i) => p.evaluate(heardAt, [bases[i], 1]));
  const joinerBase = await joiner.evaluate(() => window.__vkPcs.length);
  const clickedAt = await joiner.evaluate(() => {
    const row = [...document.querySelectorAll('.channel-row.voice')].find((el) => el.textContent.includes('sala'));
    const at = Date.now();
    row.click();
    return at;
  });
  const [mine, ...theirs] = await Promise.all([
    joiner.evaluate(heardAt, [joinerBase, holders.length]),
    ...watching,
  ]);
  if (!mine || theirs.some((t) => !t)) return null;
  const span = (times) => [Math.min(...times) - clickedAt, Math.max(...times) - clickedAt];
  return { newcomerHears: span(mine), membersHear: span(theirs.map((t) => t[0])) };
}

const results = [];
const loadBefore = loadavg();
for (const n of sizes) {
  const load = loadavg()[0];
  const v = await startVoiceStack(n, `bench${n}-`, { steadyTone: true });
  try {
    const pages = [];
    for (const u of v.users) pages.push(await v.open(u));
    const [joiner, ...holders] = [pages.at(-1), ...pages.slice(0, -1)];
    for (const p of holders) await joinVoice(p);
    // The holders are connected with each other before the timed joins.
    await until('holders connected', async () => {
      for (const p of holders) {
        const live = await p.evaluate(() => window.__vkPcs.filter((pc) => pc.connectionState === 'connected').length);
        if (live < holders.length - 1) return undefined;
      }
      return true;
    }, 60_000);
    const runs = [];
    for (let r = 0; r < rounds; r++) {
      const run = await timeJoin(joiner, holders);
      if (!run) throw new Error(`size ${n}, round ${r}: not heard both ways within 30 s`);
      runs.push(run);
      await joiner.getByRole('button', { name: 'Sair do canal de voz' }).click();
      await joiner.locator('.voice-room').waitFor({ state: 'detached' });
      // Every holder has let go of the newcomer before the next round.
      for (const p of holders) {
        await until('the newcomer gone', () => p.evaluate((want) => window.__vkPcs.filter((pc) => pc.connectionState !== 'closed' && pc.signalingState !== 'closed').length === want, holders.length - 1));
      }
    }
    const pick = (key, i) => runs.map((r) => r[key][i]);
    const stat = (xs) => ({ median: median(xs), max: Math.max(...xs) });
    results.push({
      members: n,
      load,
      newcomerFirst: stat(pick('newcomerHears', 0)),
      newcomerAll: stat(pick('newcomerHears', 1)),
      membersFirst: stat(pick('membersHear', 0)),
      membersAll: stat(pick('membersHear', 1)),
    });
  } finally {
    await v.close();
  }
}
const loadAfter = loadavg();
const cell = (s) => `${s.median.toFixed(0).padStart(6)} / ${s.max.toFixed(0).padEnd(6)}`;
console.log(`rounds ${rounds}; load average before ${loadBefore.map((x) => x.toFixed(2)).join(' ')}, after ${loadAfter.map((x) => x.toFixed(2)).join(' ')}`);
console.log('                     newcomer hears (median / max ms)        members hear newcomer (median / max ms)');
console.log('members  load (1 min)   first            all                    first            all');
for (const r of results) {
  console.log(
    `${String(r.members).padStart(7)}  ${r.load.toFixed(2).padStart(12)}  ${cell(r.newcomerFirst)}  ${cell(r.newcomerAll)}        ${cell(r.membersFirst)}  ${cell(r.membersAll)}`,
  );
}
