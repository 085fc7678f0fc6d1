import { io } from 'socket.io-client';
import { writeFileSync } from 'node:fs';
import { startStack } from '/work/wt/i18-messagelist/e2e/lib/stack.js';
import { createAccount, signInWithPassword } from '/work/wt/i18-messagelist/e2e/lib/accounts.js';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stack = await startStack();
try {
  const { service } = stack;
  const login = async (u) => (await service.call('POST', '/auth/login-password', { email: u.email, password: u.password })).body.token;
  const viewer = await createAccount(service, { email: 'v@p.test', username: 'vv' });
  const alice = await createAccount(service, { email: 'a@p.test', username: 'aa' });
  const vt = await login(viewer);
  const server = (await service.call('POST', '/api/servers', { name: 'P' }, vt)).body.server;
  await service.call('POST', `/api/servers/${server.id}/channels`, { kind: 'text', name: 'geral' }, vt);
  await service.call('POST', `/api/servers/${server.id}/members`, { email: alice.email }, vt);
  const channelId = (await service.call('GET', `/api/servers/${server.id}/channels`, undefined, vt)).body.channels.find((c) => c.kind === 'text').id;
  const s = await new Promise((res) => { const x = io(service.url, { transports: ['websocket'], auth: { token: null } }); x.auth.token = null; res(x); });
  s.close();
  const at = await login(alice);
  const sa = await new Promise((res) => { const x = io(service.url, { transports: ['websocket'], auth: { token: at } }); x.once('connect', () => res(x)); });
  sa.emit('join-channel', { channelId });
  const page = await stack.newPage();
  await signInWithPassword(page, stack.webUrl, viewer);
  await page.getByRole('button', { name: 'P', exact: true }).click();
  await page.locator('.channel-row', { hasText: 'geral' }).click();
  for (;;) { const { body } = await service.call('GET', '/__test/connections'); if (body.connections.some((c) => c.userId === viewer.userId && c.rooms.includes(`text:${channelId}`))) break; await sleep(50); }
  const src = await page.evaluate(async () => { const u = document.querySelector('script[type=module]').src; return (await fetch(u)).text(); });
  writeFileSync('/tmp/i18/bundle.js', src);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 100 }); await cdp.send('Profiler.start');
  for (let b = 0; b < 10; b++) { for (let i = 0; i < 100; i++) sa.emit('send-message', { channelId, body: `b${b} m${i} texto` }); await sleep(200); }
  await page.waitForFunction(() => document.querySelectorAll('.chat-row__body').length >= 1000, undefined, { timeout: 60000 });
  const { profile } = await cdp.send('Profiler.stop');
  const self = {}; const dt = profile.timeDeltas; const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => { const n = byId.get(id); const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`; self[k] = (self[k] || 0) + (dt[i] || 0) / 1000; });
  console.log(Object.entries(self).sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => v.toFixed(1) + ' ' + k).join('\n'));
  sa.close();
} finally { await stack.close(); }
