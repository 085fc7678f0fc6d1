// Shared fixtures: an in-process service, a JSON client, accounts and socket helpers.
import { spawn } from 'node:child_process';
import { io } from 'socket.io-client';
import { createChatService } from '../src/app.js';

export async function startService(options = {}) {
  const lines = [];
  const service = await createChatService({ testControls: true, log: (line) => lines.push(line), ...options });
  service.lines = lines;
  return service;
}

/**
 * Runs src/main.js on a free port with the arguments until it listens; answers
 * {url, output(), exitCode(), stop()}.
 */
export async function runService(args) {
  const proc = spawn(process.execPath, ['src/main.js', '--port', '0', ...args], { cwd: new URL('..', import.meta.url) });
  let output = '';
  proc.stderr.on('data', (d) => {
    output += d;
  });
  const url = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      output += d;
      const m = /listening on (\S+)/.exec(output);
      if (m) resolve(m[1]);
    });
    proc.on('exit', () => reject(new Error(`exited: ${output}`)));
  });
  return {
    url,
    output: () => output,
    exitCode: () => proc.exitCode,
    stop: () => new Promise((r) => {
      if (proc.exitCode !== null) r();
      proc.once('exit', r);
      proc.kill('SIGTERM');
    }),
  };
}

/** Calls the service; answers {status, body, headers}. */
export async function call(service, path, { method = 'GET', token, body, headers = {} } = {}) {
  const init = { method, headers: { ...headers } };
  if (token) init.headers.Authorization = `Bearer ${token}`;
  if (body instanceof FormData) init.body = body;
  else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(service.url + path, init);
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null, headers: res.headers };
}

let counter = 0;

/** Registers an account through the e-mailed code, sets its password and user name; answers the sign-in. */
export async function signUp(service, name = `user${++counter}`, password = 'secret-pass') {
  const email = `${name}@example.test`;
  await call(service, '/auth/request-code', { method: 'POST', body: { email } });
  const { body: sent } = await call(service, `/__test/last-code?email=${encodeURIComponent(email)}`);
  const { body: auth } = await call(service, '/auth/verify-code', { method: 'POST', body: { email, code: sent.code } });
  await call(service, '/api/me/password', { method: 'PATCH', token: auth.token, body: { password } });
  await call(service, '/api/me', { method: 'PATCH', token: auth.token, body: { username: name } });
  return { ...auth, username: name, email, password, id: auth.userId };
}

/** A server owned by `owner` with the given members ({user, role}) and one text and one voice channel. */
export async function makeServer(service, owner, members = []) {
  const { body } = await call(service, '/api/servers', { method: 'POST', token: owner.token, body: { name: 'Hub' } });
  const serverId = body.server.id;
  for (const { user, role } of members) {
    await call(service, `/api/servers/${serverId}/members`, { method: 'POST', token: owner.token, body: { email: user.email } });
    if (role && role !== 'member') {
      await call(service, `/api/servers/${serverId}/members/${user.id}`, { method: 'PATCH', token: owner.token, body: { role } });
    }
  }
  const text = await call(service, `/api/servers/${serverId}/channels`, { method: 'POST', token: owner.token, body: { kind: 'text', name: 'geral' } });
  const voice = await call(service, `/api/servers/${serverId}/channels`, { method: 'POST', token: owner.token, body: { kind: 'voice', name: 'voz' } });
  return { serverId, textId: text.body.channel.id, voiceId: voice.body.channel.id };
}

/** Opens a WebSocket-only connection; resolves once connected, rejects with the connect_error. */
export function connect(service, token, options = {}) {
  const socket = io(service.url, { auth: { token }, transports: ['websocket'], reconnection: false, forceNew: true, ...options });
  socket.received = [];
  socket.onAny((event, payload) => socket.received.push({ event, payload }));
  return new Promise((resolve, reject) => {
    const failed = (err) => {
      socket.close();
      reject(err);
    };
    socket.once('connect_error', failed);
    socket.once('connect', () => {
      socket.off('connect_error', failed);
      resolve(socket);
    });
  });
}

/**
 * Resolves with the payload of the next `event` (optionally one passing `filter`), or rejects after
 * `ms`: a bound for a loaded machine, not a wait (the service may be parsing a large frame first).
 */
export function nextEvent(socket, event, { ms = 20_000, filter = () => true } = {}) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      socket.off(event, on);
      reject(new Error(`no ${event} within ${ms} ms`));
    }, ms);
    // A wait nobody needs any more does not hold the test file open.
    timer.unref();
    function on(payload) {
      if (!filter(payload)) return;
      clearTimeout(timer);
      socket.off(event, on);
      resolve(payload);
    }
    socket.on(event, on);
  });
}

/**
 * A round trip through the service on each socket in turn: everything emitted earlier by those
 * sockets has been handled, and everything sent to them before has arrived.
 */
export async function barrier(...sockets) {
  for (const s of sockets) {
    // A join with no channel is refused at once, for anybody, without touching any call.
    const answer = nextEvent(s, 'voice-join-failed', { filter: (p) => p.channelId === null });
    s.emit('join-voice', { channelId: null });
    await answer;
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it answers a truthy value, which it answers; fails after `timeout` ms. */
export async function until(what, check, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Events of `name` that the socket received since it was opened. */
export const receivedOf = (socket, name) => socket.received.filter((e) => e.event === name).map((e) => e.payload);
