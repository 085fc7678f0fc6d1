// The page's confirm and alert dialogs of the started host, under Xvfb: each shows the
// page's text exactly as given (read back from the dialog by selecting and copying it),
// is titled with the main window's title, and answers the page with the button pressed.
// Usage: node --experimental-websocket dialogs.test.js PORT MAIN_WINDOW_ID SCREENSHOT
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { connectPage, until } = require('./cdp.js');

const [port, mainWindow, screenshot] = process.argv.slice(2);

const run = (tool, args) => execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const tryRun = (tool, args) => {
  try {
    return run(tool, args);
  } catch {
    return null;
  }
};

// A shown window of the host other than the main window.
function dialogWindow() {
  const shown = (tryRun('xdotool', ['search', '--onlyvisible', '--class', 'vokara-client']) || '').split('\n');
  return shown.map((w) => w.trim()).find((w) => w && w !== mainWindow) || null;
}

// Xclip keeps serving the text it was given from a process of its own until another
// program owns the clipboard, so it must hold none of our pipes.
function setClipboard(text) {
  execFileSync('xclip', ['-selection', 'clipboard'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
}

const SENTINEL = 'clipboard not yet copied';
const cases = [
  { name: 'quotes', call: 'confirm', text: 'Eliminar o canal de texto "geral"? Esta ação não pode ser desfeita.', key: 'Return', answer: true },
  { name: 'markup and entities', call: 'confirm', text: "<b>Tom & Jerry</b> &quot;x&quot; &amp; <script>alert('y')</script>", key: 'Escape', answer: false },
  { name: 'bidi isolates', call: 'confirm', text: 'Sair de \u2067שלום עולם\u2069 e de \u2068مرحبا\u2069 <canal> & \u2066"geral"\u2069?', key: 'Return', answer: true, shoot: true },
  { name: 'lines', call: 'alert', text: 'Linha 1 \'a\'\nLinha 2 <i>b</i> &lt;', key: 'Return', answer: undefined },
];

(async () => {
  const page = await connectPage({ port: Number(port) });
  try {
    await page.waitFor('document.querySelector("#app") && document.querySelector("#app").children.length > 0');
    const title = run('xdotool', ['getwindowname', mainWindow]).trim();
    for (const c of cases) {
      setClipboard(SENTINEL);
      // The page waits inside confirm/alert until the dialog is answered.
      const answered = page.evaluate(`${c.call}(${JSON.stringify(c.text)})`);
      const dialog = await until(`the ${c.call} dialog (${c.name})`, dialogWindow);
      assert.equal(run('xdotool', ['getwindowname', dialog]).trim(), title, `${c.name}: the dialog's title`);
      if (c.shoot) run('import', ['-window', 'root', screenshot]);
      // Click into the text (near the dialog's top, half way across), select it all, copy.
      const width = Number(/WIDTH=(\d+)/.exec(run('xdotool', ['getwindowgeometry', '--shell', dialog]))[1]);
      run('xdotool', ['mousemove', '--window', dialog, String(Math.floor(width / 2)), '16', 'click', '1']);
      run('xdotool', ['key', 'ctrl+a', 'ctrl+c']);
      const copied = await until(`the copied text (${c.name})`, () => {
        const now = tryRun('xclip', ['-o', '-selection', 'clipboard']);
        return now !== null && now !== SENTINEL ? now : null;
      });
      assert.equal(copied, c.text, `${c.name}: the dialog's text`);
      run('xdotool', ['key', c.key]);
      assert.equal(await answered, c.answer, `${c.name}: the page's answer`);
      await until(`the ${c.call} dialog to close (${c.name})`, () => !dialogWindow());
    }
    console.log('ok dialogs');
  } finally {
    page.close();
  }
})().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
