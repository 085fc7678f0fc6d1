#!/usr/bin/env node
// Message-list benchmark in headless Chromium, two scenarios:
// - channel: a text channel with 100 messages of history receives live messages in bursts from two
//   senders over the realtime connection;
// - dm: a direct-message conversation opened with a long history (the newest 500 messages) to
//   which the user sends messages in bursts through the composer;
// - floor (only when asked for): the dm scenario's sends made by a blank page of the client's
//   origin, one form and one fetch per message and a line per answer kept out of the layout
//   (hidden), without the client: what the browser itself costs for the sends.
// Reports, from a Chromium trace of the page while the messages arrive, the longest main-thread
// task, the number of tasks over 50 ms, the main thread's busy time, and the main-thread time
// spent while the first 1000 and while the last 1000 messages came onto the screen (and their
// ratio), each also as the thread's CPU time, which a loaded machine does not inflate; medians over
// the runs, with the machine's one-minute load average at the end of each run.
// Usage: node bench/realtime-burst.js [--scenario channel|dm|floor|both] [--bursts 100] [--per-burst 100]
//        [--gap-ms 200] [--history 100] [--dm-history 500] [--window 1000] [--runs 3]
// BURST_TRACE=/tmp/prefix also writes each run's Chromium trace to /tmp/prefix-SCENARIO-RUN.json.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { io } from 'socket.io-client';
import { startStack } from '../e2e/lib/stack.js';
import { createAccount, signInWithPassword } from '../e2e/lib/accounts.js';

const { values } = parseArgs({
  options: {
    scenario: { type: 'string', default: 'both' },
    bursts: { type: 'string', default: '100' },
    'per-burst': { type: 'string', default: '100' },
    'gap-ms': { type: 'string', default: '200' },
    history: { type: 'string', default: '100' },
    'dm-history': { type: 'string', default: '500' },
    window: { type: 'string', default: '1000' },
    runs: { type: 'string', default: '3' },
  },
});
const BURSTS = Number(values.bursts);
const PER_BURST = Number(values['per-burst']);
const GAP_MS = Number(values['gap-ms']);
const HISTORY = Number(values.history);
const DM_HISTORY = Number(values['dm-history']);
const WINDOW = Number(values.window);
const RUNS = Number(values.runs);
const LIVE = BURSTS * PER_BURST;
const SCENARIOS = values.scenario === 'both' ? ['channel', 'dm'] : [values.scenario];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function login(service, { email, password }) {
  const { status, body } = await service.call('POST', '/auth/login-password', { email, password });
  if (status !== 200) throw new Error(`login ${email}: ${status}`);
  return body.token;
}

function senderSocket(url, token) {
  return new Promise((resolve, reject) => {
    const s = io(url, { transports: ['websocket'], auth: { token }, reconnection: false });
    s.once('connect', () => resolve(s));
    s.once('connect_error', reject);
  });
}

/** A friend of a new account, who both can send direct messages to. */
async function befriended(service, run, kind) {
  const viewer = await createAccount(service, { email: `viewer-${kind}${run}@bench.test`, username: `${kind}viewer${run}` });
  const friend = await createAccount(service, { email: `friend-${kind}${run}@bench.test`, username: `${kind}friend${run}` });
  const viewerToken = await login(service, viewer);
  const friendToken = await login(service, friend);
  await service.call('POST', '/api/friends', { userId: friend.userId }, viewerToken);
  const requests = (await service.call('GET', '/api/friends/requests', undefined, friendToken)).body;
  await service.call('POST', `/api/friends/requests/${requests.received[0].id}/accept`, {}, friendToken);
  return { viewer, friend, viewerToken, friendToken };
}

/** Sends n messages and waits until the service has stored them (they come back on the room). */
async function sendAndWait(socket, channelId, n, label) {
  let seen = 0;
  const done = new Promise((resolve) => {
    const on = () => {
      seen += 1;
      if (seen === n) {
        socket.off('new-message', on);
        resolve();
      }
    };
    socket.on('new-message', on);
  });
  for (let i = 0; i < n; i += 1) socket.emit('send-message', { channelId, body: `${label} ${i} — uma mensagem de teste com algum texto` });
  await done;
}

/**
 * Counts the message bodies put on screen from the mutation records alone (no query over the whole
 * list), and sets a user-timing mark when the count reaches each of the given values.
 */
function watchShown({ selector, marks }) {
  let shown = document.querySelectorAll(selector).length;
  const pending = Object.entries(marks).sort((a, b) => a[1] - b[1]);
  window.__burst = { shown: () => shown, done: false };
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.nodeType !== 1) continue;
        shown += (node.matches(selector) ? 1 : 0) + node.querySelectorAll(selector).length;
      }
    }
    while (pending.length && shown >= pending[0][1]) {
      const [name] = pending.shift();
      performance.mark(name);
      if (!pending.length) window.__burst.done = true;
    }
  }).observe(document.body, { childList: true, subtree: true });
}

/** Main-thread tasks of the renderer from a devtools timeline trace, with the time inside two windows. */
function mainThreadTasks(traceBuffer) {
  const { traceEvents } = JSON.parse(traceBuffer.toString('utf8'));
  const markEvent = (name) => {
    const e = traceEvents.find((t) => t.name === name && String(t.cat).includes('blink.user_timing'));
    if (!e) throw new Error(`mark ${name} missing from the trace`);
    return e;
  };
  const mark = (name) => markEvent(name).ts;
  // The page's own main thread, where its marks were set; other renderers of the browser do not count.
  const { pid, tid } = markEvent('burst-start');
  const tasks = traceEvents.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === pid && e.tid === tid);
  // Wall time of the part of each task inside the window; on a loaded machine it includes the time
  // the thread waited for a core, so the thread's own CPU time (tdur) is summed alongside.
  const busyIn = (from, to, cpu = false) =>
    tasks.reduce((sum, e) => {
      const inside = Math.max(0, Math.min(e.ts + e.dur, to) - Math.max(e.ts, from));
      return sum + (cpu && e.dur > 0 ? (inside * (e.tdur ?? e.dur)) / e.dur : inside);
    }, 0) / 1000;
  const start = mark('burst-start');
  const end = mark('shown-all');
  const inRun = tasks.filter((e) => e.ts + e.dur >= start && e.ts <= end);
  const longest = (key) => inRun.reduce((a, e) => Math.max(a, (e[key] ?? e.dur) / 1000), 0);
  return {
    longestMs: longest('dur'),
    longestCpuMs: longest('tdur'),
    over50: inRun.filter((e) => e.dur / 1000 > 50).length,
    busyMs: busyIn(start, end),
    tasks: inRun.length,
    firstMs: busyIn(start, mark('shown-first')),
    lastMs: busyIn(mark('shown-last-start'), end),
    firstCpuMs: busyIn(start, mark('shown-first'), true),
    lastCpuMs: busyIn(mark('shown-last-start'), end, true),
  };
}

async function traced(stack, page, selector, history, sendAll) {
  const total = history + LIVE;
  const marks = { 'shown-first': history + WINDOW, 'shown-last-start': total - WINDOW, 'shown-all': total };
  await page.evaluate(watchShown, { selector, marks });
  await stack.browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'],
  });
  const pageStart = await page.evaluate(() => {
    performance.mark('burst-start');
    return performance.now();
  });
  await sendAll();
  await page.waitForFunction(() => window.__burst.done, undefined, { timeout: 600_000, polling: 100 });
  const pageDone = await page.evaluate(() => performance.getEntriesByName('shown-all')[0].startTime);
  const trace = await stack.browser.stopTracing();
  return { trace, totalMs: pageDone - pageStart, shown: await page.evaluate(() => window.__burst.shown()) };
}

async function channelRun(stack, run) {
  const { service } = stack;
  const viewer = await createAccount(service, { email: `viewer-c${run}@bench.test`, username: `viewer${run}` });
  const alice = await createAccount(service, { email: `alice-c${run}@bench.test`, username: `alice${run}` });
  const bob = await createAccount(service, { email: `bob-c${run}@bench.test`, username: `bob${run}` });
  const ownerToken = await login(service, viewer);
  const serverName = `Burst ${run}`;
  const server = (await service.call('POST', '/api/servers', { name: serverName }, ownerToken)).body.server;
  await service.call('POST', `/api/servers/${server.id}/channels`, { kind: 'text', name: 'geral' }, ownerToken);
  for (const u of [alice, bob]) await service.call('POST', `/api/servers/${server.id}/members`, { email: u.email }, ownerToken);
  const channels = (await service.call('GET', `/api/servers/${server.id}/channels`, undefined, ownerToken)).body.channels;
  const channelId = channels.find((c) => c.kind === 'text').id;

  const senders = [await senderSocket(service.url, await login(service, alice)), await senderSocket(service.url, await login(service, bob))];
  for (const s of senders) s.emit('join-channel', { channelId });
  await sleep(100);
  await sendAndWait(senders[0], channelId, HISTORY / 2, 'history a');
  await sendAndWait(senders[1], channelId, HISTORY / 2, 'history b');

  const page = await stack.newPage({ wire: false });
  await signInWithPassword(page, stack.webUrl, viewer);
  await page.getByRole('button', { name: serverName }).click();
  await page.locator('.channel-row', { hasText: 'geral' }).click();
  await page.waitForFunction((n) => document.querySelectorAll('.chat-row__body').length === n, HISTORY, { timeout: 20_000 });
  // Joined once the service has the page's connection in the channel room.
  for (;;) {
    const { body } = await service.call('GET', '/__test/connections');
    if (body.connections.some((c) => c.userId === viewer.userId && c.rooms.includes(`text:${channelId}`))) break;
    await sleep(50);
  }
  const result = await traced(stack, page, '.chat-row__body', HISTORY, async () => {
    for (let b = 0; b < BURSTS; b += 1) {
      const s = senders[b % 2];
      for (let i = 0; i < PER_BURST; i += 1) s.emit('send-message', { channelId, body: `burst ${b} message ${i} — texto ao vivo` });
      if (b < BURSTS - 1) await sleep(GAP_MS);
    }
  });
  for (const s of senders) s.close();
  return { page, ...result };
}

/** One burst typed into a composer and sent, one message per task. */
async function sendBurstFromComposer(page, burst, count, selector = '.friends-workspace .composer__input') {
  await page.evaluate(
    async ({ burst, count, selector }) => {
      const input = document.querySelector(selector);
      const form = input.closest('form');
      const nextTask = () => new Promise((r) => setTimeout(r, 0));
      for (let i = 0; i < count; i += 1) {
        input.value = `burst ${burst} message ${i} — texto enviado`;
        input.dispatchEvent(new Event('input'));
        await nextTask();
        form.requestSubmit();
        await nextTask();
      }
    },
    { burst, count, selector },
  );
}

async function dmRun(stack, run) {
  const { service } = stack;
  const { viewer, friend, viewerToken, friendToken } = await befriended(service, run, 'd');
  // History in runs of 25 by each side, ending with the friend's, so the user's sends open a new card.
  for (let i = 0; i < DM_HISTORY; i += 1) {
    const mine = Math.floor(i / 25) % 2 === 1;
    const [token, to] = mine ? [viewerToken, friend.userId] : [friendToken, viewer.userId];
    await service.call('POST', `/api/dm/${to}/messages`, { body: `histórico ${i} — uma mensagem com algum texto` }, token);
  }
  const history = Math.min(DM_HISTORY, 500);

  const page = await stack.newPage({ wire: false });
  await signInWithPassword(page, stack.webUrl, viewer);
  await page.locator('.friend-row', { hasText: friend.username }).click();
  await page.waitForFunction((n) => document.querySelectorAll('.dm-row__body').length === n, history, { timeout: 30_000 });
  const result = await traced(stack, page, '.dm-row__body', history, async () => {
    for (let b = 0; b < BURSTS; b += 1) {
      await sendBurstFromComposer(page, b, PER_BURST);
      if (b < BURSTS - 1) await sleep(GAP_MS);
    }
  });
  return { page, ...result };
}

async function floorRun(stack, run) {
  const { service } = stack;
  const { friend, viewerToken } = await befriended(service, run, 'f');
  const page = await stack.newPage({ wire: false });
  // A page the web server does not have: its document comes from the loopback server, so the browser
  // lets it call the loopback service as it lets the client.
  await page.goto(`${stack.webUrl}/__bench-blank`);
  await page.evaluate(
    ({ url, token }) => {
      document.body.innerHTML = '<div id="lines" hidden></div><form><input class="floor-input"><button>Send</button></form>';
      const form = document.querySelector('form');
      const input = form.querySelector('input');
      const lines = document.getElementById('lines');
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const ctrl = new AbortController();
        const timer = setTimeout(() => ctrl.abort(), 15000);
        try {
          const res = await fetch(url, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
            body: JSON.stringify({ body: input.value }),
            signal: ctrl.signal,
          });
          const line = document.createElement('p');
          line.className = 'floor-line';
          line.textContent = JSON.parse(await res.text()).message.body;
          lines.append(line);
        } finally {
          clearTimeout(timer);
        }
      });
    },
    { url: `${service.url}/api/dm/${friend.userId}/messages`, token: viewerToken },
  );
  const result = await traced(stack, page, '.floor-line', 0, async () => {
    for (let b = 0; b < BURSTS; b += 1) {
      await sendBurstFromComposer(page, b, PER_BURST, '.floor-input');
      if (b < BURSTS - 1) await sleep(GAP_MS);
    }
  });
  return { page, ...result };
}

const RUNNERS = { channel: channelRun, dm: dmRun, floor: floorRun };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const unknown = SCENARIOS.filter((s) => !RUNNERS[s]);
if (unknown.length) throw new Error(`unknown scenario ${unknown.join(', ')}: channel, dm, floor or both`);
const stack = await startStack();
try {
  for (const scenario of SCENARIOS) {
    const results = [];
    for (let run = 1; run <= RUNS; run += 1) {
      const { page, trace, totalMs, shown } = await RUNNERS[scenario](stack, run);
      if (process.env.BURST_TRACE) (await import('node:fs')).writeFileSync(`${process.env.BURST_TRACE}-${scenario}-${run}.json`, trace);
      const r = { ...mainThreadTasks(trace), totalMs, shown, errors: [...page.errors], load: loadavg()[0] };
      await page.context().close();
      results.push(r);
      console.log(
        `${scenario} run ${run}: longest main-thread task ${r.longestMs.toFixed(1)} ms (CPU ${r.longestCpuMs.toFixed(1)} ms), ` +
          `tasks > 50 ms: ${r.over50}, ` +
          `main thread busy ${r.busyMs.toFixed(0)} ms of ${r.totalMs.toFixed(0)} ms, ` +
          `first ${WINDOW} messages ${r.firstMs.toFixed(0)} ms, last ${WINDOW} ${r.lastMs.toFixed(0)} ms ` +
          `(ratio ${(r.lastMs / r.firstMs).toFixed(2)}; CPU ${r.firstCpuMs.toFixed(0)} / ${r.lastCpuMs.toFixed(0)} ms, ` +
          `ratio ${(r.lastCpuMs / r.firstCpuMs).toFixed(2)}), shown ${r.shown}, load average ${r.load.toFixed(1)}` +
          (r.errors.length ? `, page errors: ${r.errors.join('; ')}` : ''),
      );
    }
    const m = (k) => median(results.map((r) => r[k]));
    console.log(
      `${scenario} median of ${RUNS}: longest task ${m('longestMs').toFixed(1)} ms (CPU ${m('longestCpuMs').toFixed(1)} ms), ` +
        `main-thread time last/first ${WINDOW} messages ${median(results.map((r) => r.lastMs / r.firstMs)).toFixed(2)} ` +
        `(CPU ${median(results.map((r) => r.lastCpuMs / r.firstCpuMs)).toFixed(2)}), ` +
        `busy ${m('busyMs').toFixed(0)} ms, total ${m('totalMs').toFixed(0)} ms ` +
        `(${LIVE} live messages: ${BURSTS} bursts x ${PER_BURST}, ${GAP_MS} ms apart; load average ${m('load').toFixed(1)})`,
    );
  }
} finally {
  await stack.close();
}
