// The whole test stack for one test file: chat service, built web client,
// loopback file server and chromium.
import { launchChromium } from './browser.js';
import { startChatService } from './service.js';
import { buildWebClient, removeDir, serveDir } from './webClient.js';
import { WIRE_SCRIPT } from './wire.js';

export async function startStack({ tokenLifetimeSec, seedDemo, chromiumArgs } = {}) {
  const service = await startChatService({ tokenLifetimeSec, seedDemo });
  let outDir;
  let web;
  let browser;
  try {
    outDir = await buildWebClient(service.url);
    web = await serveDir(outDir);
    browser = await launchChromium(chromiumArgs);
  } catch (err) {
    await web?.close();
    if (outDir) await removeDir(outDir);
    await service.stop();
    throw err;
  }
  const contexts = [];
  return {
    service,
    webUrl: web.url,
    outDir,
    browser,
    /**
     * A page in a fresh browser context (own storage), watched by the wire probe (wire.js) unless
     * `wire` is false (a benchmark measures the page without the probe's records and wrappers);
     * console errors are collected on page.errors.
     */
    async newPage({ wire = true } = {}) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
      contexts.push(context);
      if (wire) await context.addInitScript(WIRE_SCRIPT);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => undefined);
      await browser.close().catch(() => undefined);
      await web.close();
      await removeDir(outDir);
      await service.stop();
    },
  };
}
