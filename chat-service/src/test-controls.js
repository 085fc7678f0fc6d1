// Test-only controls under /__test/, served only when the service is started with them.
import { HttpError, readJson, sendJson, toId } from './http.js';

const RECORD_LIMIT = 20_000;

const shownRule = ({ matches, ...rule }) => rule;

function compile(source, anchored) {
  if (typeof source !== 'string' || !source) throw new HttpError(400, 'pattern required');
  try {
    return new RegExp(anchored ? `^(?:${source})$` : source);
  } catch (err) {
    throw new HttpError(400, `bad pattern: ${err.message}`);
  }
}

export function createTestControls(service) {
  const { store } = service;
  let rules = [];
  let ruleId = 0;
  let faults = [];
  let events = [];
  let requests = [];
  let seq = 0;

  let held = [];

  /** The first rule matching this answer or event, counting one use of it; null when none. */
  function takeRule(kind, method, name) {
    for (const rule of rules) {
      if (!rule.matches(kind, method, name)) continue;
      if (rule.remaining !== null) {
        rule.remaining -= 1;
        if (rule.remaining <= 0) rules = rules.filter((r) => r !== rule);
      }
      return rule;
    }
    return null;
  }

  /** Sends every held event, in the order they were held. */
  function release() {
    const sends = held;
    held = [];
    for (const send of sends) send();
    return sends.length;
  }

  function push(list, entry) {
    list.push({ seq: ++seq, at: Date.now(), ...entry });
    if (list.length > RECORD_LIMIT) list.shift();
  }

  function userOf(body) {
    const id = toId(body.userId);
    const user = id !== null ? store.users.get(id) : typeof body.email === 'string' ? store.userByEmail(body.email.trim().toLowerCase()) : null;
    if (!user) throw new HttpError(404, 'unknown user');
    return user;
  }

  function realtime() {
    const rt = service.realtime();
    if (!rt) throw new HttpError(409, 'listener restarting');
    return rt;
  }

  function filterBy(list, url) {
    const userId = toId(url.searchParams.get('userId'));
    const event = url.searchParams.get('event');
    const kind = url.searchParams.get('kind');
    return list.filter((e) => (userId === null || e.userId === userId) && (!event || e.event === event) && (!kind || e.kind === kind));
  }

  const routes = {
    'GET /__test/last-code': (url) => {
      const email = url.searchParams.get('email') ?? '';
      const code = store.lastCode(email);
      if (!code) throw new HttpError(404, 'no code sent to this address');
      return { email: email.trim().toLowerCase(), code };
    },
    'POST /__test/token-lifetime': (url, body) => {
      const seconds = Number(body.seconds);
      if (!Number.isFinite(seconds) || seconds <= 0) throw new HttpError(400, 'seconds must be a positive number');
      store.settings.tokenLifetimeSec = seconds;
      return { seconds };
    },
    'POST /__test/expire-tokens': (url, body) => {
      const userId = body.userId !== undefined || body.email !== undefined ? userOf(body).id : null;
      return { expired: store.expireAccessTokens(userId) };
    },
    // A name as a service without the name rules would have stored it.
    'POST /__test/username': (url, body) => {
      if (typeof body.username !== 'string') throw new HttpError(400, 'username required');
      const user = userOf(body);
      user.username = body.username;
      return store.account(user);
    },
    'POST /__test/drop-transports': (url, body) => {
      const mode = body.mode === 'server' ? 'server' : 'transport';
      return { dropped: realtime().dropUser(userOf(body).id, mode), mode };
    },
    'POST /__test/restart': (url, body, res) => {
      const downMs = Math.max(0, Number(body.downMs) || 0);
      res.once('finish', () => {
        service.restart(downMs).catch((err) => console.error(`[error] restart: ${err?.stack || err}`));
      });
      return { ok: true, downMs };
    },
    'GET /__test/delays': () => ({ rules: rules.map(shownRule), held: held.length }),
    'POST /__test/delays': (url, body) => {
      const hold = body.hold === true;
      const ms = hold ? 0 : Number(body.ms);
      if (!Number.isFinite(ms) || ms < 0) throw new HttpError(400, 'ms must be a number of at least 0');
      const times = body.times === undefined ? null : Math.floor(Number(body.times));
      if (times !== null && !(times > 0)) throw new HttpError(400, 'times must be positive');
      let matches;
      if (body.kind === 'event') {
        const re = compile(body.event, true);
        matches = (kind, _method, name) => kind === 'event' && re.test(name);
      } else if (body.kind === 'rest') {
        const re = compile(body.path, false);
        const wanted = typeof body.method === 'string' ? body.method.toUpperCase() : null;
        matches = (kind, method, name) => kind === 'rest' && (!wanted || method === wanted) && re.test(name);
      } else {
        throw new HttpError(400, 'kind must be "rest" or "event"');
      }
      const rule = { id: ++ruleId, kind: body.kind, method: body.method ?? null, path: body.path ?? null, event: body.event ?? null, ms, hold, remaining: times, matches };
      rules.push(rule);
      return { rule: shownRule(rule) };
    },
    'DELETE /__test/delays': () => {
      rules = [];
      return { ok: true, released: release() };
    },
    'GET /__test/faults': () => ({ faults: faults.map(shownRule) }),
    'POST /__test/faults': (url, body) => {
      if (!['answer', 'hang', 'cut'].includes(body.mode)) throw new HttpError(400, 'mode must be "answer", "hang" or "cut"');
      const re = compile(body.path, false);
      const wanted = typeof body.method === 'string' ? body.method.toUpperCase() : null;
      const times = body.times === undefined ? 1 : Math.floor(Number(body.times));
      if (!(times > 0)) throw new HttpError(400, 'times must be positive');
      const fault = { id: ++ruleId, mode: body.mode, method: wanted, path: body.path, remaining: times };
      if (body.mode === 'answer') {
        const status = Number(body.status);
        if (!Number.isInteger(status) || status < 200 || status > 599) throw new HttpError(400, 'status must be 200 to 599');
        fault.status = status;
        fault.body = typeof body.body === 'string' ? body.body : '';
        fault.contentType = typeof body.contentType === 'string' ? body.contentType : 'text/html';
      }
      fault.matches = (method, name) => (!wanted || method === wanted) && re.test(name);
      faults.push(fault);
      return { fault: shownRule(fault) };
    },
    'DELETE /__test/faults': () => {
      faults = [];
      return { ok: true };
    },
    'POST /__test/release': () => ({ released: release() }),
    'POST /__test/inject': (url, body) => {
      if (typeof body.event !== 'string' || !body.event) throw new HttpError(400, 'event required');
      const args = Array.isArray(body.args) ? body.args : 'payload' in body ? [body.payload] : [];
      const sockets = realtime().userSockets(userOf(body).id);
      for (const s of sockets) s.emit(body.event, ...args);
      return { delivered: sockets.length };
    },
    'GET /__test/events': (url) => ({ events: filterBy(events, url) }),
    'DELETE /__test/events': () => {
      events = [];
      return { ok: true };
    },
    'GET /__test/requests': (url) => {
      const method = url.searchParams.get('method');
      const path = url.searchParams.get('path');
      return { requests: requests.filter((r) => (!method || r.method === method.toUpperCase()) && (!path || r.path === path)) };
    },
    'DELETE /__test/requests': () => {
      requests = [];
      return { ok: true };
    },
    'GET /__test/connections': () => ({
      connections: realtime()
        .connections()
        .map((c) => ({ ...c, email: store.users.get(c.userId)?.email ?? null })),
    }),
  };

  return {
    /**
     * When a REST answer may go, consuming one use of the first matching rule: null for at once,
     * else a promise that settles after the rule's delay or once held sends are released.
     */
    answerDue(method, pathname) {
      const rule = takeRule('rest', method, pathname);
      if (rule?.hold) return new Promise((resolve) => held.push(resolve));
      if (rule?.ms > 0) return new Promise((resolve) => setTimeout(resolve, rule.ms));
      return null;
    },
    /**
     * The fault for this request, counting one use of it, or null: "answer" (status and body
     * instead of the service's own, nothing handled), "hang" (handled by nobody, never answered)
     * or "cut" (handled, then the answer broken off after half its body).
     */
    takeFault(method, pathname) {
      const fault = faults.find((f) => f.matches(method, pathname));
      if (!fault) return null;
      fault.remaining -= 1;
      if (fault.remaining <= 0) faults = faults.filter((f) => f !== fault);
      return shownRule(fault);
    },
    /** Sends an event to a client now, after the delay of its rule, or once held events are released. */
    deliverEvent(event, send) {
      const rule = takeRule('event', null, event);
      if (rule?.hold) held.push(send);
      else if (rule?.ms > 0) setTimeout(send, rule.ms);
      else send();
    },
    recordEvent(entry) {
      push(events, entry);
    },
    recordRequest(method, path, status) {
      if (!path.startsWith('/__test/')) push(requests, { method, path, status });
    },
    async handle(req, res, url) {
      const route = routes[`${req.method} ${url.pathname}`];
      try {
        if (!route) throw new HttpError(404, 'no such test control');
        const body = req.method === 'POST' ? await readJson(req) : {};
        sendJson(res, 200, await route(url, body, res));
      } catch (err) {
        sendJson(res, err instanceof HttpError ? err.status : 500, { message: err.message });
      }
    },
  };
}
