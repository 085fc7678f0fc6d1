// The built web client: exactly its ten files, each named where it is used,
// and the page mounts in Debian's chromium without a host.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { startStack } from '../lib/stack.js';

async function listFiles(root, dir = root) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(root, full)));
    else out.push(relative(root, full));
  }
  return out.sort();
}

let stack;
before(async () => {
  assert.ok(existsSync('/usr/bin/chromium'), 'Debian chromium is installed');
  stack = await startStack();
});
after(async () => {
  await stack?.close();
});

test('the build holds exactly the ten files of the client', async () => {
  const files = await listFiles(stack.outDir);
  const patterns = [
    /^index\.html$/,
    /^favicon\.svg$/,
    /^icons\.svg$/,
    /^assets\/index-[\w-]{8}\.js$/,
    /^assets\/index-[\w-]{8}\.css$/,
    /^assets\/core-[\w-]{8}\.js$/,
    /^assets\/join-channel-[\w-]{8}\.mp3$/,
    /^assets\/leave-channel-[\w-]{8}\.mp3$/,
    /^assets\/screenshare-available-[\w-]{8}\.mp3$/,
    /^assets\/started-watching-your-screenshare-[\w-]{8}\.mp3$/,
  ];
  assert.equal(files.length, 10, files.join('\n'));
  for (const p of patterns) assert.equal(files.filter((f) => p.test(f)).length, 1, `${p} in\n${files.join('\n')}`);

  const html = await readFile(join(stack.outDir, 'index.html'), 'utf8');
  const script = files.find((f) => /^assets\/index-.*\.js$/.test(f));
  const style = files.find((f) => /^assets\/index-.*\.css$/.test(f));
  for (const ref of [`./${script}`, `./${style}`, './favicon.svg']) assert.ok(html.includes(`"${ref}"`), ref);
  assert.match(html, /<div id="app"><\/div>/);

  const main = await readFile(join(stack.outDir, script), 'utf8');
  for (const f of files.filter((f) => /^assets\/(core-|.*\.mp3$)/.test(f))) {
    assert.ok(main.includes(f.slice('assets/'.length)), `main script names ${f}`);
  }
  assert.ok(!main.includes('icons.svg') && !html.includes('icons.svg'), 'icons.svg is referenced by nothing');
  const sprite = await readFile(join(stack.outDir, 'icons.svg'), 'utf8');
  assert.equal((sprite.match(/<symbol /g) ?? []).length, 6);
});

test('the page mounts the sign-in screen without a host and without errors', async () => {
  const page = await stack.newPage();
  await page.goto(stack.webUrl);
  await page.getByRole('heading', { name: 'Vokara Login' }).waitFor();
  assert.equal(await page.evaluate(() => '__VOKARA_IPC__' in window), false);
  assert.deepEqual(page.errors, []);
});
