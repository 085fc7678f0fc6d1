// What a page's own network calls did, seen from inside the page: the events its realtime
// connections received, their attempts that never opened, and its fetch calls. The probe only
// watches; the one thing it sends is a marker on the page's connection when a test asks for one.
import { until } from './wait.js';

/** Installed before the page's scripts (stack.newPage does it for every page). */
export function WIRE_SCRIPT() {
  const wire = { received: [], sockets: [], failedAttempts: 0, fetches: [] };
  window.__e2eWire = wire;
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      const entry = { socket: this, opened: false };
      wire.sockets.push(entry);
      this.addEventListener('open', () => (entry.opened = true));
      this.addEventListener('close', () => {
        if (!entry.opened) wire.failedAttempts += 1;
      });
      // Registered before the client's own handler: an event on record is handled by the time a
      // test reads the record (the client's handlers run in the same dispatch).
      this.addEventListener('message', (e) => {
        const frame = typeof e.data === 'string' ? /^42\d*(\[[\s\S]*\])$/.exec(e.data) : null;
        if (!frame) return;
        try {
          const [event, payload = null] = JSON.parse(frame[1]);
          wire.received.push({ event, payload });
        } catch {
          // Not an event frame after all.
        }
      });
    }
  };
  // Fetch calls, and reads of answer bodies: the client reads each answer whole, then reads the
  // buffered copy; what it does with the body follows that read at once (no timer in between).
  const entries = new WeakMap();
  wire.reading = 0;
  for (const reader of ['arrayBuffer', 'blob', 'formData', 'json', 'text']) {
    const read = Response.prototype[reader];
    Response.prototype[reader] = function (...args) {
      const entry = entries.get(this);
      wire.reading += 1;
      const body = read.apply(this, args);
      body.then(
        () => {
          wire.reading -= 1;
          if (entry) entry.state = 'read';
        },
        () => {
          wire.reading -= 1;
          if (entry) entry.state = 'failed';
        },
      );
      return body;
    };
  }
  const nativeFetch = window.fetch;
  window.fetch = (input, init) => {
    const request = input instanceof Request ? input : null;
    const entry = {
      method: String(init?.method ?? request?.method ?? 'GET').toUpperCase(),
      path: new URL(request ? request.url : String(input), location.href).pathname,
      state: 'sent',
      status: null,
    };
    wire.fetches.push(entry);
    const answer = nativeFetch(input, init);
    answer.then(
      (res) => {
        entry.state = 'answered';
        entry.status = res.status;
        entries.set(res, entry);
      },
      () => (entry.state = 'failed'),
    );
    return answer;
  };
}

const wireOf = (page, fn, arg) => page.evaluate(fn, arg);

/** Payloads of the events of that name the page's connections received, in order. */
export const receivedEvents = (page, event) =>
  wireOf(page, (name) => window.__e2eWire.received.filter((e) => e.event === name).map((e) => e.payload), event);

/** Connection attempts of the page that failed before they opened. */
export const failedAttempts = (page) => wireOf(page, () => window.__e2eWire.failedAttempts);

/** The page's fetch calls ({method, path, state: sent | answered | read | failed, status}), optionally of one method and path. */
export const fetchCalls = (page, { method, path } = {}) =>
  wireOf(page, ({ method: m, path: p }) => window.__e2eWire.fetches.filter((f) => (!m || f.method === m) && (!p || f.path === p)), { method, path });

/**
 * Waits until every fetch call of the page has been answered and its body read, and no read of
 * a body is under way: the page has handled every answer it got.
 */
export const answersHandled = (page) =>
  until('the page to handle every answer', () =>
    wireOf(page, () => window.__e2eWire.reading === 0 && window.__e2eWire.fetches.every((f) => f.state === 'read' || f.state === 'failed')),
  );

let markers = 0;

/**
 * Sends a marker on the page's open connection and waits until the service has recorded it:
 * everything the page emitted before has then been handled by the service.
 */
export async function serviceCaughtUp(page, service) {
  const id = `page-${process.pid}-${++markers}`;
  await until('an open connection to mark', () =>
    wireOf(page, (markerId) => {
      const open = window.__e2eWire.sockets.filter((s) => s.socket.readyState === WebSocket.OPEN).at(-1);
      open?.socket.send(`42${JSON.stringify(['e2e-marker', { id: markerId }])}`);
      return !!open;
    }, id),
  );
  await until('the service to record the marker', async () => {
    const { body } = await service.call('GET', '/__test/events?event=e2e-marker');
    return body.events.some((e) => e.payload?.id === id);
  });
}

/**
 * Has the service send a marker to the user's connections and waits until the page received it:
 * everything the service sent that page before has then arrived and been handled.
 */
export async function pageCaughtUp(page, service, user) {
  const id = `service-${process.pid}-${++markers}`;
  const { body } = await service.call('POST', '/__test/inject', { userId: user.userId, event: 'e2e-marker', payload: { id } });
  if (!(body?.delivered > 0)) throw new Error(`no connection of ${user.email} to mark`);
  await until('the page to receive the marker', async () => (await receivedEvents(page, 'e2e-marker')).some((p) => p?.id === id));
}
