// A small page-level DevTools-protocol client for Qt WebEngine's remote debugging port.
// Run node with --experimental-websocket (Node 20 has no global WebSocket otherwise).
//
// Library:  const { connectPage, until } = require('./cdp.js');
//           const page = await connectPage({ port: 9222 });
//           const value = await page.evaluate('document.title');
// Command:  node --experimental-websocket cdp.js PORT 'EXPRESSION' [URL_PREFIX]   (prints the JSON
//           value; exits 1 with the exception text when it throws or rejects)
'use strict';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function listTargets(port) {
  const response = await fetch(`http://127.0.0.1:${port}/json/list`);
  return response.json();
}

// How long a wait may take before it counts as hung: far more than a loaded machine needs.
const HANG_GUARD_MS = 90000;

/// Polls `probe` (which may be async) every 100 ms until it answers a truthy value and
/// answers that value; fails naming `what` once `waitMs` has passed.
async function until(what, probe, waitMs = HANG_GUARD_MS) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/// Waits for a page target whose URL starts with `urlPrefix`, then opens its WebSocket.
async function connectPage({ port, urlPrefix = 'vokara://localhost/', timeoutMs = HANG_GUARD_MS } = {}) {
  const deadline = Date.now() + timeoutMs;
  let target = null;
  let lastError = null;
  while (!target && Date.now() < deadline) {
    try {
      const targets = await listTargets(port);
      target = targets.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix) && t.webSocketDebuggerUrl);
    } catch (error) {
      lastError = error;
    }
    if (!target) await sleep(200);
  }
  if (!target) throw new Error(`no page target on port ${port}${lastError ? `: ${lastError.message}` : ''}`);

  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', () => reject(new Error('DevTools socket failed')), { once: true });
  });
  let nextId = 1;
  const pending = new Map();
  // Protocol events (once their domain is enabled) are kept, so a wait may ask for one
  // that came before it started.
  const events = [];
  const eventWaiters = new Set();
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.method) {
      events.push(message);
      for (const waiter of eventWaiters) waiter(message);
      return;
    }
    const call = message.id && pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.error) call.reject(new Error(message.error.message));
    else call.resolve(message.result);
  });

  // A host that ends mid-call closes the socket: every pending call fails instead of
  // leaving Node with nothing to wait for (which would end the checks as a success).
  let closed = null;
  socket.addEventListener('close', () => {
    closed = new Error('DevTools socket closed');
    for (const call of pending.values()) call.reject(closed);
    pending.clear();
  });

  function send(method, params = {}) {
    if (closed) return Promise.reject(closed);
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, method, params }));
    });
  }

  /// Evaluates `expression` in the page (awaiting a promise result) and answers its value;
  /// `{ userGesture: true }` runs it as if the user had just clicked.
  async function evaluate(expression, { userGesture = false } = {}) {
    const result = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      const thrown = details.exception && (details.exception.value ?? details.exception.description);
      throw new Error(typeof thrown === 'string' ? thrown : details.text);
    }
    return result.result.value;
  }

  /// Polls `expression` until it is truthy; answers that value.
  function waitFor(expression, waitMs = HANG_GUARD_MS) {
    return until(expression, () => evaluate(expression).catch(() => undefined), waitMs);
  }

  /// Answers `{ params, at }` of the first event `method` whose params pass `test`, among
  /// those received from position `since` on (0: since the page was connected), waiting
  /// for it when it has not come yet; `at` is its position.
  function waitForEvent(method, test = () => true, since = 0, waitMs = HANG_GUARD_MS) {
    const matches = (message) => message.method === method && test(message.params);
    const at = events.findIndex((message, index) => index >= since && matches(message));
    if (at >= 0) return Promise.resolve({ params: events[at].params, at });
    return new Promise((resolve, reject) => {
      const waiter = (message) => {
        if (!matches(message)) return;
        clearTimeout(timer);
        eventWaiters.delete(waiter);
        resolve({ params: message.params, at: events.length - 1 });
      };
      const timer = setTimeout(() => {
        eventWaiters.delete(waiter);
        reject(new Error(`timed out waiting for ${method}`));
      }, waitMs);
      eventWaiters.add(waiter);
    });
  }

  /// After `Page.enable` and `Network.enable`: waits until frame `frameId` stops loading
  /// after event position `since`; answers whether a document load was cancelled on the way.
  async function frameLoadCancelled(frameId, since) {
    const stopped = await waitForEvent('Page.frameStoppedLoading', (p) => p.frameId === frameId, since);
    return events
      .slice(since, stopped.at)
      .some((m) => m.method === 'Network.loadingFailed' && m.params.type === 'Document' && m.params.canceled);
  }

  return { target, send, evaluate, waitFor, waitForEvent, frameLoadCancelled, close: () => socket.close() };
}

module.exports = { connectPage, listTargets, until };

if (require.main === module) {
  const [port, expression, urlPrefix] = process.argv.slice(2);
  connectPage({ port: Number(port), ...(urlPrefix ? { urlPrefix } : {}) })
    .then(async (page) => {
      try {
        console.log(JSON.stringify(await page.evaluate(expression)));
      } catch (error) {
        console.error(error.message);
        process.exitCode = 1;
      } finally {
        page.close();
      }
    })
    .catch((error) => {
      console.error(error.message);
      process.exitCode = 1;
    });
}
