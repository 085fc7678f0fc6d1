#!/usr/bin/env node
// Live-message burst benchmark in headless Chromium: a text channel with 100 messages of history
// receives 1000 live messages in bursts from two senders. Reports the longest main-thread task
// of the page while the bursts arrive (from a Chromium trace), the number of tasks over 50 ms,
// and the total time from the first send to the last message on screen.
// Usage: node bench/realtime-burst.js [--bursts 10] [--per-burst 100] [--gap-ms 200] [--history 100] [--runs 3]
// BURST_TRACE=/tmp/prefix also writes each run's Chromium trace to /tmp/prefix-RUN.json.
import { parseArgs } from 'node:util';
import { io } from 'socket.io-client';
import { startStack } from '../e2e/lib/stack.js';
import { createAccount, signInWithPassword } from '../e2e/lib/accounts.js';

const { values } = parseArgs({
  options: {
    bursts: { type: 'string', default: '10' },
    'per-burst': { type: 'string', default: '100' },
    'gap-ms': { type: 'string', default: '200' },
    history: { type: 'string', default: '100' },
    runs: { type: 'string', default: '3' },
  },
});
const BURSTS = Number(values.bursts);
const PER_BURST = Number(values['per-burst']);
const GAP_MS = Number(values['gap-ms']);
const HISTORY = Number(values.history);
const RUNS = Number(values.runs);
const LIVE = BURSTS * PER_BURST;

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

/** The renderer main thread's longest task and tasks over 50 ms, from a devtools timeline trace. */
function mainThreadTasks(traceBuffer) {
  const { traceEvents } = JSON.parse(traceBuffer.toString('utf8'));
  const mains = new Set(
    traceEvents.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks = traceEvents.filter((e) => e.ph === 'X' && e.name === 'RunTask' && mains.has(`${e.pid}:${e.tid}`));
  const durations = tasks.map((e) => e.dur / 1000);
  return {
    longestMs: durations.length ? Math.max(...durations) : 0,
    over50: durations.filter((d) => d > 50).length,
    busyMs: durations.reduce((a, b) => a + b, 0),
    tasks: durations.length,
  };
}

async function oneRun(stack, run) {
  const { service } = stack;
  const viewer = await createAccount(service, { email: `viewer-${run}@bench.test`, username: `viewer${run}` });
  const alice = await createAccount(service, { email: `alice-${run}@bench.test`, username: `alice${run}` });
  const bob = await createAccount(service, { email: `bob-${run}@bench.test`, username: `bob${run}` });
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

  const page = await stack.newPage();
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
  const total = HISTORY + LIVE;
  await page.evaluate((n) => {
    window.__burst = { done: null };
    const check = () => {
      if (window.__burst.done === null && document.querySelectorAll('.chat-row__body').length >= n) window.__burst.done = performance.now();
    };
    new MutationObserver(check).observe(document.body, { childList: true, subtree: true });
  }, total);

  await stack.browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const pageStart = await page.evaluate(() => performance.now());
  const t0 = Date.now();
  for (let b = 0; b < BURSTS; b += 1) {
    const s = senders[b % 2];
    for (let i = 0; i < PER_BURST; i += 1) s.emit('send-message', { channelId, body: `burst ${b} message ${i} — texto ao vivo` });
    if (b < BURSTS - 1) await sleep(GAP_MS);
  }
  await page.waitForFunction(() => window.__burst.done !== null, undefined, { timeout: 120_000, polling: 20 });
  const pageDone = await page.evaluate(() => window.__burst.done);
  const wall = Date.now() - t0;
  const trace = await stack.browser.stopTracing();
  if (process.env.BURST_TRACE) (await import('node:fs')).writeFileSync(`${process.env.BURST_TRACE}-${run}.json`, trace);
  const shown = await page.locator('.chat-row__body').count();
  const errors = [...page.errors];
  for (const s of senders) s.close();
  await page.context().close();
  return { ...mainThreadTasks(trace), totalMs: pageDone - pageStart, wallMs: wall, shown, errors };
}

const stack = await startStack();
try {
  const results = [];
  for (let run = 1; run <= RUNS; run += 1) {
    const r = await oneRun(stack, run);
    results.push(r);
    console.log(
      `run ${run}: longest main-thread task ${r.longestMs.toFixed(1)} ms, tasks > 50 ms: ${r.over50}, main thread busy ${r.busyMs.toFixed(0)} ms, ` +
        `total ${r.totalMs.toFixed(0)} ms (first send to last message on screen), shown ${r.shown}` +
        (r.errors.length ? `, page errors: ${r.errors.join('; ')}` : ''),
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(
    `median of ${RUNS}: longest task ${median(results.map((r) => r.longestMs)).toFixed(1)} ms, ` +
      `total ${median(results.map((r) => r.totalMs)).toFixed(0)} ms ` +
      `(${HISTORY} history + ${BURSTS} bursts x ${PER_BURST}, ${GAP_MS} ms apart; the sending alone spans ${(BURSTS - 1) * GAP_MS} ms)`,
  );
} finally {
  await stack.close();
}
