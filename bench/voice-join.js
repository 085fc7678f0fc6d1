#!/usr/bin/env node
// Voice join benchmark: time from the click on a voice channel to decoded audio, in calls of
// 2, 4 and 6 members on loopback (Debian's chromium, fake microphone with a steady tone, the
// local chat service). For each size, the last member joins a call the others already hold,
// then leaves, ROUNDS times; prints the median and the worst time to the first member heard
// and to every member heard.
// Usage: node bench/voice-join.js [ROUNDS (default 5)] [SIZES (default 2,4,6)]
import { joinVoice, startVoiceStack, until } from '../e2e/tests/voice-engine-support.js';

const rounds = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '2,4,6').split(',').map(Number);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Clicks the voice row in the page and answers [ms to the first member heard, ms to all heard]. */
function timeJoin(page, others) {
  return page.evaluate(async (count) => {
    const row = [...document.querySelectorAll('.channel-row.voice')].find((el) => el.textContent.includes('sala'));
    const heard = new Map();
    const t0 = performance.now();
    row.click();
    let first = null;
    while (performance.now() - t0 < 30_000) {
      for (const pc of window.__vkPcs) {
        if (heard.has(pc) || pc.signalingState === 'closed') continue;
        const report = await pc.getStats();
        report.forEach((s) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio' && (s.totalAudioEnergy ?? 0) > 0 && !heard.has(pc)) heard.set(pc, performance.now() - t0);
        });
      }
      if (heard.size > 0 && first === null) first = Math.min(...heard.values());
      if (heard.size >= count) return [first, Math.max(...heard.values())];
      await new Promise((r) => setTimeout(r, 5));
    }
    return [first, null];
  }, others);
}

const results = [];
for (const n of sizes) {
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
    const firsts = [];
    const alls = [];
    for (let r = 0; r < rounds; r++) {
      const [first, all] = await timeJoin(joiner, n - 1);
      if (all === null) throw new Error(`size ${n}, round ${r}: not every member heard within 30 s`);
      firsts.push(first);
      alls.push(all);
      await joiner.getByRole('button', { name: 'Sair do canal de voz' }).click();
      await joiner.locator('.voice-room').waitFor({ state: 'detached' });
      await new Promise((res) => setTimeout(res, 500));
    }
    results.push({ members: n, rounds, firstMedianMs: median(firsts), firstMaxMs: Math.max(...firsts), allMedianMs: median(alls), allMaxMs: Math.max(...alls) });
  } finally {
    await v.close();
  }
}
console.log('members  first heard (median / max ms)  all heard (median / max ms)');
for (const r of results) {
  console.log(
    `${String(r.members).padStart(7)}  ${r.firstMedianMs.toFixed(0).padStart(14)} / ${r.firstMaxMs.toFixed(0).padEnd(12)}  ${r.allMedianMs.toFixed(0).padStart(12)} / ${r.allMaxMs.toFixed(0)}`,
  );
}
