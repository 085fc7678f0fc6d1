// Page steps of the desktop end-to-end run, through the DevTools port of the real host.
// Usage: node --experimental-websocket desktop_flow.js PORT SERVICE_URL channel|chat|still-there [MESSAGE]
//   channel:     signs in as the demo user and opens "Vokara Demo" / "geral" with its history.
//   chat:        the same, then sends MESSAGE,
//                checks the service stored it and the open channel appends it live.
//   still-there: the page was not reloaded (MESSAGE still shown, still signed in).
'use strict';
const { connectPage } = require('../host_integration/cdp.js');

const [port, serviceUrl, step, message] = process.argv.slice(2);
const DEMO = { email: 'ana@vokara.test', password: 'demo-ana-2026' };

// Page-side helpers: fill a v-model input, click the first element matching a test.
const HELPERS = `
  window.__e2e = {
    fill(selector, value) {
      const el = document.querySelector(selector);
      if (!el) throw new Error('no ' + selector);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    click(selector, text) {
      const el = [...document.querySelectorAll(selector)].find((e) => text === undefined || e.textContent.trim() === text);
      if (!el) throw new Error('no ' + selector + (text ? ' with ' + text : ''));
      el.click();
      return true;
    },
    shows(selector, text) {
      return [...document.querySelectorAll(selector)].some((e) => e.textContent.trim() === text);
    },
  };
  true`;

async function openChannel(page) {
  await page.evaluate(HELPERS);
  await page.waitFor('document.querySelector("#login-email")');
  await page.evaluate(`__e2e.fill('#login-email', ${JSON.stringify(DEMO.email)})`);
  await page.evaluate(`__e2e.fill('#login-password-value', ${JSON.stringify(DEMO.password)})`);
  await page.evaluate(`__e2e.click('button', 'Entrar')`);
  await page.waitFor('document.querySelector(\'nav[aria-label="Navigation"]\')');
  await page.waitFor('document.querySelector(\'button[aria-label="Vokara Demo"]\')');
  await page.evaluate(`__e2e.click('button[aria-label="Vokara Demo"]')`);
  await page.waitFor(`__e2e.shows('button.channel-row', 'geral') || [...document.querySelectorAll('button.channel-row')].some((b) => b.textContent.includes('geral'))`);
  await page.evaluate(`[...document.querySelectorAll('button.channel-row')].find((b) => b.textContent.includes('geral')).click(), true`);
  await page.waitFor(`[...document.querySelectorAll('.chat-row__body')].some((e) => e.textContent.includes('Bem-vindos'))`);
}

async function chat(page) {
  await openChannel(page);
  await page.evaluate(`__e2e.fill('.composer__input', ${JSON.stringify(message)})`);
  await page.waitFor(`!document.querySelector('.composer__send').disabled`);
  await page.evaluate(`__e2e.click('.composer__send')`);
  await page.waitFor(`document.querySelector('.composer__input').value === ''`);

  // The service stored it under the demo user in "geral".
  const stored = await serviceMessages('geral');
  if (!stored.some((m) => m.body === message && m.author_email === DEMO.email))
    throw new Error(`the service did not store the message: ${JSON.stringify(stored.slice(-3))}`);

  // The open channel shows it live, from the service's broadcast, exactly once.
  const live = await page.waitFor(`__e2e.shows('.chat-row__body', ${JSON.stringify(message)})`).catch(() => false);
  if (!live) throw new Error('the broadcast new-message was not appended to the open channel');
  const shown = await page.evaluate(
    `[...document.querySelectorAll('.chat-row__body')].filter((e) => e.textContent.trim() === ${JSON.stringify(message)}).length`,
  );
  if (shown !== 1) throw new Error(`the message is shown ${shown} times`);
}

/// The messages of the demo server's text channel `name`, read over REST as the demo user.
async function serviceMessages(name) {
  const json = async (path, init) => {
    const res = await fetch(serviceUrl + path, init);
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.json();
  };
  const { token } = await json('/auth/login-password', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(DEMO),
  });
  const auth = { headers: { authorization: `Bearer ${token}` } };
  const { servers } = await json('/api/servers', auth);
  const server = servers.find((s) => s.name === 'Vokara Demo');
  const { channels } = await json(`/api/servers/${server.id}/channels`, auth);
  const channel = channels.find((c) => c.name === name);
  const { messages } = await json(`/api/channels/${channel.id}/messages?limit=100`, auth);
  return messages;
}

async function stillThere(page) {
  const shown = await page.evaluate(
    `!!window.__e2e && __e2e.shows('.chat-row__body', ${JSON.stringify(message)}) && !!document.querySelector('nav[aria-label="Navigation"]')`,
  );
  if (!shown) throw new Error('the page lost its state while hidden');
}

connectPage({ port: Number(port) })
  .then(async (page) => {
    try {
      const steps = { channel: openChannel, chat };
      if (steps[step])
        await steps[step](page).catch(async (error) => {
          // What the page showed, for the log.
          const text = await page.evaluate('document.body.innerText').catch(() => '');
          throw new Error(`${error.message}\npage text:\n${String(text).slice(0, 1500)}`);
        });
      else if (step === 'still-there') await stillThere(page);
      else throw new Error(`unknown step ${step}`);
    } finally {
      page.close();
    }
  })
  .catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
