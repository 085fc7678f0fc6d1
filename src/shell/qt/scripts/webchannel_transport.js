// Host channel transport: a minimal client of the web-channel protocol over
// qt.webChannelTransport, connected on first use. Exposes window.__VOKARA_CHANNEL__.
(() => {
  'use strict';
  const SIGNAL = 1, PROPERTY_UPDATE = 2, INIT = 3, IDLE = 4, INVOKE_METHOD = 6, CONNECT_TO_SIGNAL = 7, RESPONSE = 10;
  let ready = null;

  function open() {
    const transport = window.qt && window.qt.webChannelTransport;
    if (!transport) return Promise.reject(new Error('host channel unavailable'));
    let nextId = 0;
    const pending = new Map();
    const listeners = new Map();
    const send = (message) => transport.send(JSON.stringify(message));
    const request = (message) => new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      send(Object.assign({}, message, { id }));
    });
    transport.onmessage = (event) => {
      const message = typeof event.data === 'string' ? JSON.parse(event.data) : event.data;
      if (message.type === RESPONSE) {
        const resolve = pending.get(message.id);
        pending.delete(message.id);
        if (resolve) resolve(message.data);
      } else if (message.type === SIGNAL) {
        const listener = listeners.get(message.object + ':' + message.signal);
        if (listener) listener(...(message.args || []));
      } else if (message.type === PROPERTY_UPDATE) {
        send({ type: IDLE });
      }
    };
    return request({ type: INIT }).then((objects) => {
      send({ type: IDLE });
      const api = {};
      for (const [name, meta] of Object.entries(objects || {})) {
        const object = {};
        for (const [method, index] of meta.methods || []) {
          object[method] = (...args) => request({ type: INVOKE_METHOD, object: name, method: index, args });
        }
        for (const [signal, index] of meta.signals || []) {
          object[signal] = {
            connect(listener) {
              listeners.set(name + ':' + index, listener);
              send({ type: CONNECT_TO_SIGNAL, object: name, signal: index });
            },
          };
        }
        api[name] = Object.freeze(object);
      }
      return Object.freeze(api);
    });
  }

  function connect() {
    if (!ready) {
      ready = open();
      ready.catch(() => { ready = null; });
    }
    return ready;
  }

  Object.defineProperty(window, '__VOKARA_CHANNEL__', { value: Object.freeze({ connect }) });
})();
