// Host invoke entry: window.__VOKARA_IPC__.invoke(cmd, args, options) -> Promise, over Qt's
// QWebChannel client (injected before this script), connected on first use.
// Each request carries an id; each reply carries that id and a status, "ok" (payload is
// the JSON text of the result) or "error" (payload is the JSON text of the rejection).
(() => {
  'use strict';
  const Channel = window.QWebChannel;
  const pending = new Map();
  let nextId = 1;
  let bridge = null;

  function onReply(text) {
    let reply;
    try { reply = JSON.parse(text); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    let value;
    try { value = JSON.parse(reply.payload); } catch (error) { call.reject(error); return; }
    if (reply.status === 'ok') call.resolve(value); else call.reject(value);
  }

  function connectBridge() {
    if (!bridge) {
      bridge = new Promise((resolve, reject) => {
        const transport = window.qt && window.qt.webChannelTransport;
        if (typeof Channel !== 'function' || !transport) throw new Error('host channel unavailable');
        new Channel(transport, (channel) => {
          const host = channel.objects.vokaraBridge;
          if (!host) {
            reject(new Error('host bridge unavailable'));
            return;
          }
          host.reply.connect(onReply);
          resolve(host);
        });
      });
      bridge.catch(() => { bridge = null; });
    }
    return bridge;
  }

  function encode(args) {
    let bytes = null;
    if (args instanceof ArrayBuffer) bytes = new Uint8Array(args);
    else if (ArrayBuffer.isView(args)) bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    if (!bytes) return { kind: 'json', args: args === undefined ? {} : args };
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { kind: 'bytes', args: btoa(binary) };
  }

  function invoke(cmd, args = {}, options) {
    void options;
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let request;
      try {
        request = JSON.stringify(Object.assign({ id, cmd: String(cmd) }, encode(args)));
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve, reject });
      connectBridge().then((host) => host.invoke(request), (error) => {
        pending.delete(id);
        reject(error);
      });
    });
  }

  Object.defineProperty(window, '__VOKARA_IPC__', { value: Object.freeze({ invoke }) });
})();
