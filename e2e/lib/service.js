// Starts the local chat service as a child process with its test controls, on
// a free loopback port, and offers small clients for its REST and /__test/ calls.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const serviceMain = fileURLToPath(new URL('../../chat-service/src/main.js', import.meta.url));

// Only a stuck start ends at this bound. The start costs about a second of CPU time (loading
// the modules; with the demo seed, hashing its passwords too), which a machine under heavy load
// stretches to many seconds of waiting.
const START_HANG_GUARD_MS = 120_000;

/**
 * Starts `chat-service/src/main.js --port 0 --test-controls`. Resolves once it
 * listens; `log` holds its console lines (sign-in codes among them).
 */
export async function startChatService({ tokenLifetimeSec, seedDemo = false } = {}) {
  const args = [serviceMain, '--host', '127.0.0.1', '--port', '0', '--test-controls'];
  if (tokenLifetimeSec) args.push('--token-lifetime', String(tokenLifetimeSec));
  if (seedDemo) args.push('--seed-demo');
  const proc = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  const url = await new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`chat service did not start within ${START_HANG_GUARD_MS} ms:\n${log.join('\n')}`));
    }, START_HANG_GUARD_MS);
    const onData = (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        log.push(line);
        const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      }
    };
    proc.stdout.setEncoding('utf8').on('data', onData);
    proc.stderr.setEncoding('utf8').on('data', (c) => log.push(...c.trimEnd().split('\n')));
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`chat service exited with ${code}:\n${log.join('\n')}`));
    });
  });

  /** One JSON call; answers {status, body}. */
  async function call(method, path, body, token) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = text;
    }
    return { status: res.status, body: json };
  }

  const service = {
    url,
    log,
    call,
    /** The last sign-in code "e-mailed" to the address. */
    async lastCode(email) {
      const { status, body } = await call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`);
      if (status !== 200) throw new Error(`no code for ${email}`);
      return body.code;
    },
    /** REST requests the service answered, optionally filtered by method and path. */
    async requests({ method, path } = {}) {
      const q = new URLSearchParams();
      if (method) q.set('method', method);
      if (path) q.set('path', path);
      return (await call('GET', `/__test/requests?${q}`)).body.requests;
    },
    clearRequests: () => call('DELETE', '/__test/requests'),
    setTokenLifetime: (seconds) => call('POST', '/__test/token-lifetime', { seconds }),
    expireTokens: (who = {}) => call('POST', '/__test/expire-tokens', who),
    async stop() {
      if (proc.exitCode !== null) return;
      const exited = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await exited;
    },
  };
  return service;
}
