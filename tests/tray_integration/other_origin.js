// The page keeps other origins away from the host bridge: it cannot be sent to another
// origin, and a frame of another origin never loads.
// Usage: node --experimental-websocket other_origin.js PORT
'use strict';
const assert = require('node:assert/strict');
const http = require('node:http');
const { connectPage } = require('../host_integration/cdp.js');

(async () => {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests += 1;
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><script>window.__VOKARA_IPC__ && window.__VOKARA_IPC__.invoke("set_close_behavior", { mode: "quit" })</script>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const remote = `http://127.0.0.1:${server.address().port}/`;
  const page = await connectPage({ port: Number(process.argv[2]) });
  try {
    // The page itself, from the app's origin, may call.
    assert.equal(await page.evaluate('location.origin'), 'vokara://localhost');

    await page.send('Page.enable');
    await page.send('Network.enable');
    const navigation = await page.send('Page.navigate', { url: remote });
    assert.ok(navigation.errorText, 'navigation to another origin is refused');
    await page.waitForEvent('Network.loadingFailed', (p) => p.requestId === navigation.loaderId);
    assert.equal(await page.evaluate('location.href'), 'vokara://localhost/index.html');

    // A frame of another origin: its load ends, cancelled, without reaching the server.
    await page.evaluate(`(() => {
      const frame = document.createElement('iframe');
      frame.id = 'other-origin';
      frame.src = ${JSON.stringify(remote)};
      document.body.appendChild(frame);
      return true;
    })()`);
    const frame = await page.waitForEvent('Page.frameAttached', (p) => p.parentFrameId === navigation.frameId);
    assert.equal(await page.frameLoadCancelled(frame.params.frameId, frame.at), true, 'the frame of another origin does not load');
    await page.evaluate('document.getElementById("other-origin").remove(), true');
    assert.equal(requests, 0, 'the other origin was never asked for a page');
  } finally {
    page.close();
    server.close();
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
