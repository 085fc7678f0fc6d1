// Page-side checks of the started host, through its DevTools port.
// Usage: node --experimental-websocket startup.test.js PORT first|second
'use strict';
const assert = require('node:assert/strict');
const http = require('node:http');
const { connectPage } = require('./cdp.js');

const [port, phase] = process.argv.slice(2);
const STORED_KEY = 'vokara.itest.persisted';
const STORED_VALUE = 'kept across restarts';

/// A loopback service answering CORS for the app's origin, like the chat service does.
function startService() {
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ ok: true, origin: req.headers.origin ?? null }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const checks = {
  async first(page) {
    assert.equal(await page.evaluate('location.href'), 'vokara://localhost/index.html');
    await page.waitFor('document.querySelector("#app") && document.querySelector("#app").children.length > 0');
    assert.equal(await page.evaluate('typeof window.__VOKARA_IPC__.invoke'), 'function');

    // The bridge: an unknown command rejects with the shell's text.
    assert.equal(
      await page.evaluate('window.__VOKARA_IPC__.invoke("x", {}).then(() => "resolved", (e) => e)'),
      'Command x not found',
    );
    // A call whose texts hold a lone surrogate (which JSON cannot carry) is refused at once
    // (the guard only turns a call left unanswered into a failure instead of a hang).
    assert.deepEqual(
      await page.evaluate(`Promise.race([Promise.allSettled([
          window.__VOKARA_IPC__.invoke("set_close_behavior", { mode: "quit\\ud800" }),
          window.__VOKARA_IPC__.invoke("\\udc00"),
          window.__VOKARA_IPC__.invoke("x", ["\\ud83d\\ude00"]),
        ]).then((all) => all.map((r) => r.reason)), new Promise((resolve) => setTimeout(resolve, 60000, 'unanswered'))])`),
      ['invalid invoke request', 'invalid invoke request', 'Command x not found'],
    );
    // Several calls in flight each get their own answer.
    assert.deepEqual(
      await page.evaluate(`Promise.allSettled(["a", "b", "c"].map((n) => window.__VOKARA_IPC__.invoke(n)))
        .then((all) => all.map((r) => r.reason))`),
      ['Command a not found', 'Command b not found', 'Command c not found'],
    );

    // Assets come with their content types; an unknown path is an error, not a page.
    // (Qt 6.4 offers no fetch() on custom schemes; XMLHttpRequest reads them.)
    const get = `(u) => new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('GET', u);
      x.onload = () => resolve(x.status + ' ' + String(x.getResponseHeader('content-type')).split(';')[0]);
      x.onerror = () => resolve('error'); x.send(); })`;
    assert.deepEqual(
      await page.evaluate(`Promise.all(['./index.html', './favicon.svg',
          document.querySelector('script[type=module]').getAttribute('src'),
          document.querySelector('link[rel=stylesheet]').getAttribute('href'), './no-such-file.js'].map(${get}))`),
      ['200 text/html', '200 image/svg+xml', '200 text/javascript', '200 text/css', 'error'],
    );

    // The scheme serves the app's own host only: another host of it answers nothing,
    // even to an image, which loads across origins.
    const image = `(u) => new Promise((resolve) => { const i = new Image();
      i.onload = () => resolve('loaded'); i.onerror = () => resolve('error'); i.src = u; })`;
    assert.deepEqual(
      await page.evaluate(`Promise.all(['vokara://localhost/favicon.svg', 'vokara://other/favicon.svg',
          'vokara://localhost.other/favicon.svg', 'vokara://127.0.0.1/favicon.svg'].map(${image}))`),
      ['loaded', 'error', 'error', 'error'],
    );

    // fetch to a loopback service works from the app's secure origin, with CORS.
    const service = await startService();
    try {
      const answer = await page.evaluate(`fetch("http://127.0.0.1:${service.address().port}/health").then((r) => r.json())`);
      assert.deepEqual(answer, { ok: true, origin: 'vokara://localhost' });
    } finally {
      service.close();
    }
    assert.equal(await page.evaluate('window.isSecureContext'), true);

    // Capture is granted to the app's own origin (a fake microphone in tests), the screen
    // is captured, and sounds play without a user gesture.
    assert.equal(
      await page.evaluate('navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => s.getAudioTracks().length, (e) => e.name)'),
      1,
    );
    assert.equal(
      await page.evaluate('navigator.mediaDevices.getDisplayMedia({ video: true }).then((s) => s.getVideoTracks().length, (e) => e.name)'),
      1,
    );
    // Every other feature is refused, to the app's origin too.
    assert.equal(await page.evaluate('Notification.requestPermission()', { userGesture: true }), 'denied');
    const sound = await page.evaluate(`new Promise((resolve) => { const x = new XMLHttpRequest();
      x.open('GET', document.querySelector('script[type=module]').getAttribute('src'));
      x.onload = () => resolve((x.responseText.match(/[\\w-]*join-channel[\\w-]*\\.mp3/) || [])[0]); x.send(); })`);
    assert.ok(sound, 'the main script names the join sound');
    assert.equal(await page.evaluate(`new Audio('./assets/${sound}').play().then(() => 'playing', (e) => e.name)`), 'playing');

    // Element full screen is granted to the page, and left again.
    assert.equal(
      await page.evaluate('document.body.requestFullscreen().then(() => document.fullscreenElement === document.body)', { userGesture: true }),
      true,
    );
    assert.equal(await page.evaluate('document.exitFullscreen().then(() => document.fullscreenElement)'), null);

    // The page never leaves its own origin and opens no other window.
    assert.equal(await page.evaluate('window.open("http://127.0.0.1:9/") === null'), true);
    await page.send('Page.enable');
    await page.send('Network.enable');
    await page.evaluate('location.href = "http://127.0.0.1:9/elsewhere"; true');
    const away = await page.waitForEvent('Page.frameRequestedNavigation', (p) => p.url === 'http://127.0.0.1:9/elsewhere');
    assert.equal(await page.frameLoadCancelled(away.params.frameId, away.at), true, 'the navigation away is cancelled');
    assert.equal(await page.evaluate('location.origin'), 'vokara://localhost');

    // Malformed messages straight on Qt's channel: each one is answered or dropped, and the
    // host goes on answering. (A second channel takes the page's transport over, so the
    // page is reloaded afterwards.)
    const malformed = [
      '{"id":1,"cmd":"x","kind":5}',
      '{"id":2,"cmd":"x","kind":null}',
      '{"id":3,"cmd":"x","kind":"bytes","args":5}',
      '{"id":4,"cmd":"x","kind":"bytes","args":"not base64"}',
      '{"id":5,"cmd":7}',
      '{"id":"6","cmd":"x"}',
      'not json',
      `{"id":7,"cmd":"x","args":${'['.repeat(100000)}${']'.repeat(100000)}}`,
      '{"id":9,"cmd":"x","args":"\\ud800"}',
      '{"id":10,"cmd":"x"',
      '{"id":8,"cmd":"x"}',
    ];
    const replies = await page.evaluate(`new Promise((resolve) => {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.vokaraBridge;
        const got = [];
        bridge.reply.connect((text) => {
          const reply = JSON.parse(text);
          got.push([reply.id, reply.status, JSON.parse(reply.payload)]);
          if (reply.id === 8) resolve(got);
        });
        for (const text of ${JSON.stringify(malformed)}) bridge.invoke(text);
      });
    })`);
    const invalid = 'invalid invoke request';
    assert.deepEqual(replies, [
      [1, 'error', invalid], [2, 'error', invalid], [3, 'error', invalid], [4, 'error', invalid],
      [5, 'error', invalid], [7, 'error', 'Command x not found'], [9, 'error', invalid], [10, 'error', invalid],
      [8, 'error', 'Command x not found'],
    ]);
    await page.evaluate('location.reload(); true');
    await page.waitFor('document.querySelector("#app") && document.querySelector("#app").children.length > 0');
    assert.equal(
      await page.evaluate('window.__VOKARA_IPC__.invoke("x", {}).then(() => "resolved", (e) => e)'),
      'Command x not found',
    );

    // The access check sees the page as it is now: the app's own script may take the page
    // to about:blank, which keeps the bridge but is no page of the app, so its calls are
    // refused, built-in and host commands alike.
    await page.evaluate('location.href = "about:blank"; true');
    await page.waitFor('location.href === "about:blank" && typeof window.__VOKARA_IPC__ === "object"');
    assert.deepEqual(
      await page.evaluate(`Promise.allSettled(["plugin:window|title", "set_close_behavior"].map((n) =>
        window.__VOKARA_IPC__.invoke(n, { mode: "quit" }))).then((all) => all.map((r) => r.reason))`),
      ['Command plugin:window|title not allowed by ACL', 'Command set_close_behavior not allowed by ACL'],
    );
    await page.evaluate('location.href = "vokara://localhost/index.html"; true');
    await page.waitFor('location.href === "vokara://localhost/index.html" && document.querySelector("#app") && document.querySelector("#app").children.length > 0');
    assert.equal(await page.evaluate('window.__VOKARA_IPC__.invoke("plugin:window|title", {})'), 'Vokara');

    await page.evaluate(`localStorage.setItem(${JSON.stringify(STORED_KEY)}, ${JSON.stringify(STORED_VALUE)}); true`);
  },

  async second(page) {
    await page.waitFor('document.querySelector("#app") && document.querySelector("#app").children.length > 0');
    assert.equal(await page.evaluate(`localStorage.getItem(${JSON.stringify(STORED_KEY)})`), STORED_VALUE);
  },
};

(async () => {
  const page = await connectPage({ port: Number(port) });
  try {
    await checks[phase](page);
    console.log(`ok ${phase}`);
  } finally {
    page.close();
  }
})().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
