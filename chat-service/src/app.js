// The chat service: REST under /auth and /api, public images under /storage, Socket.IO realtime,
// and, only when asked for, the test controls under /__test/.
import { createServer } from 'node:http';
import { applyCors } from './cors.js';
import { HttpError, Router, readBody, readJson, sendJson, toId, unauthorized } from './http.js';
import { attachRealtime } from './realtime.js';
import { registerAccountRoutes } from './rest/account.js';
import { registerAuthRoutes } from './rest/auth.js';
import { registerFriendRoutes } from './rest/friends.js';
import { registerServerRoutes } from './rest/servers.js';
import { IMAGE_LIMIT, IMAGE_TOO_LARGE } from './rest/uploads.js';
import { createStore } from './store.js';
import { createTestControls } from './test-controls.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const IMAGE_RE = /^\/storage\/img\/(profile|server)\/([^/]+)\.webp$/;

function bearerToken(req) {
  const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization || '');
  return m ? m[1] : null;
}

/**
 * Starts the service on host:port (port 0 picks a free one).
 * Options: tokenLifetimeSec (access-token lifetime), testControls (serve /__test/), log (console line sink),
 * now (the store's clock in ms, Date.now unless given).
 * Returns {url, port, store, close(), restart(downMs)}.
 */
export async function createChatService({ port = 0, host = '127.0.0.1', tokenLifetimeSec = 900, testControls = false, log = console.log, now } = {}) {
  const store = createStore({
    tokenLifetimeSec,
    now,
    // Stand-in for the e-mail: the code goes to the console.
    onCode: (email, code) => log(`[mail] sign-in code for ${email}: ${code}`),
    onSessionEnded: (sessionId) => realtime?.sessionEnded(sessionId),
  });
  let realtime = null;
  let httpServer = null;
  let boundPort = port;
  let restarting = null;

  const router = new Router();
  const ctx = { store, realtime: () => realtime };
  registerAuthRoutes(router, ctx);
  registerAccountRoutes(router, ctx);
  registerServerRoutes(router, ctx);
  registerFriendRoutes(router, ctx);

  const service = { store, host, get port() { return boundPort; }, get url() { return `http://${host}:${boundPort}`; } };
  const controls = testControls ? createTestControls(service) : null;

  function serveImage(res, kind, idText) {
    const id = toId(idText);
    const owner = id === null ? null : kind === 'profile' ? store.users.get(id) : store.servers.get(id);
    const image = kind === 'profile' ? owner?.avatar : owner?.icon;
    if (!image) {
      sendJson(res, 404, { message: 'Imagem não encontrada.' });
      return 404;
    }
    res.statusCode = 200;
    res.setHeader('Content-Type', image.type);
    res.setHeader('Content-Length', image.data.length);
    res.setHeader('Cache-Control', 'no-cache');
    res.setHeader('X-Content-Type-Options', 'nosniff');
    res.end(image.data);
    return 200;
  }

  async function handleApi(req, res, url) {
    const match = router.match(req.method, url.pathname);
    if (!match) throw new HttpError(404, 'Not found');
    if (match.allowed === false) throw new HttpError(405, 'Method not allowed');
    const { route, params } = match;
    let user = null;
    if (route.options.auth !== false) {
      user = store.authenticate(bearerToken(req));
      if (!user) throw unauthorized();
    }
    let body = {};
    let raw = null;
    if (route.options.raw) raw = await readBody(req, IMAGE_LIMIT + 64 * 1024, IMAGE_TOO_LARGE);
    else if (req.method !== 'GET') body = await readJson(req);
    const result = await route.handler({ req, url, params, user, body, raw });
    return result && typeof result.status === 'number' && 'json' in result ? result : { status: 200, json: result };
  }

  async function handle(req, res) {
    const allowed = applyCors(req, res);
    let url;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      sendJson(res, 400, { message: 'Bad request' });
      return;
    }
    if (req.method === 'OPTIONS') {
      res.statusCode = allowed ? 204 : 403;
      res.end();
      return;
    }
    if (url.pathname === '/health') {
      sendJson(res, 200, { ok: true });
      return;
    }
    if (url.pathname.startsWith('/__test/')) {
      if (controls) await controls.handle(req, res, url);
      else sendJson(res, 404, { message: 'Not found' });
      return;
    }
    const image = IMAGE_RE.exec(url.pathname);
    if (image && (req.method === 'GET' || req.method === 'HEAD')) {
      const status = serveImage(res, image[1], image[2]);
      controls?.recordRequest(req.method, url.pathname, status);
      return;
    }
    const fault = controls?.takeFault(req.method, url.pathname) ?? null;
    if (fault?.mode === 'hang') return;
    if (fault?.mode === 'answer') {
      controls.recordRequest(req.method, url.pathname, fault.status);
      res.writeHead(fault.status, { 'Content-Type': fault.contentType });
      res.end(fault.body);
      return;
    }
    let status;
    let json;
    try {
      ({ status, json } = await handleApi(req, res, url));
    } catch (err) {
      if (err instanceof HttpError) {
        status = err.status;
        json = { message: err.message };
      } else {
        log(`[error] ${req.method} ${url.pathname}: ${err?.stack || err}`);
        status = 500;
        json = { message: 'Erro interno do serviço.' };
      }
    }
    const due = controls?.answerDue(req.method, url.pathname);
    if (due) await due;
    controls?.recordRequest(req.method, url.pathname, status);
    if (fault?.mode === 'cut') {
      const text = Buffer.from(JSON.stringify(json));
      res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': text.length });
      res.write(text.subarray(0, Math.floor(text.length / 2)), () => res.destroy());
      return;
    }
    if (!res.destroyed) sendJson(res, status, json);
  }

  async function listen() {
    httpServer = createServer((req, res) => {
      handle(req, res).catch((err) => {
        log(`[error] ${err?.stack || err}`);
        if (!res.headersSent) sendJson(res, 500, { message: 'Erro interno do serviço.' });
      });
    });
    realtime = attachRealtime(httpServer, { store, controls, log });
    await new Promise((resolve, reject) => {
      httpServer.once('error', reject);
      httpServer.listen(boundPort, host, () => {
        httpServer.off('error', reject);
        resolve();
      });
    });
    boundPort = httpServer.address().port;
  }

  async function stopListening() {
    const rt = realtime;
    const server = httpServer;
    realtime = null;
    httpServer = null;
    if (rt) await rt.close();
    if (server) {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    }
  }

  /** Closes the listener and every connection, waits downMs, then listens on the same port again. */
  service.restart = async (downMs = 0) => {
    if (restarting) return restarting;
    restarting = (async () => {
      await stopListening();
      await sleep(downMs);
      await listen();
    })();
    try {
      await restarting;
    } finally {
      restarting = null;
    }
  };
  service.close = async () => {
    if (restarting) await restarting.catch(() => {});
    await stopListening();
  };
  service.realtime = () => realtime;

  await listen();
  return service;
}
