#!/usr/bin/env node
// Bundle size benchmark: builds the web client as the host embeds it and prints the Brotli size
// of the main script and the style sheet (quality 11, window 22: what the host's asset table
// generator stores), then the main script's largest parts. A part is an npm package, a folder of
// the web client (or one source file with --files), or the code no source map entry names (the
// bundler's own helpers, compiled templates). Each part shows its minified bytes, its Brotli size
// alone, and its share: what the whole main script's Brotli size would lose without it.
// Usage: node bench/bundle-size.js [--files] [--top N (default 30)]
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { SourceMapConsumer } from 'source-map-js';
import { build } from 'vite';

const args = process.argv.slice(2);
const perFile = args.includes('--files');
const topIndex = args.indexOf('--top');
const top = topIndex >= 0 ? Number(args[topIndex + 1]) : 30;

const webDir = fileURLToPath(new URL('../web/', import.meta.url));

const brotli = (text) =>
  brotliCompressSync(Buffer.from(text), {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_DEFAULT_WINDOW,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
    },
  }).length;

/** The part a source of the map belongs to. */
function partOf(source) {
  if (!source) return '(unmapped: bundler helpers, compiled templates)';
  const pkg = source.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\/(.*)$/);
  if (pkg) return perFile ? `${pkg[1]}/${pkg[2]}` : pkg[1];
  const own = source.replace(/^.*?\/web\//, '').replace(/^(\.\.\/)+/, '');
  if (perFile || !own.includes('/')) return `web/${own}`;
  return `web/${own.split('/')[0]}/`;
}

/** Splits the generated code into consecutive pieces, each with the part its mapping names. */
function pieces(code, map) {
  const lines = code.split('\n');
  const mappings = [];
  new SourceMapConsumer(map).eachMapping((m) => mappings.push(m));
  mappings.sort((a, b) => a.generatedLine - b.generatedLine || a.generatedColumn - b.generatedColumn);
  const out = [];
  // Text before a line's first mapping belongs to no source.
  let line = 1;
  let column = 0;
  const take = (toLine, toColumn, part) => {
    while (line < toLine) {
      out.push({ part, text: lines[line - 1].slice(column) + '\n' });
      line += 1;
      column = 0;
    }
    if (toColumn > column) out.push({ part, text: lines[line - 1].slice(column, toColumn) });
    column = Math.max(column, toColumn);
  };
  let current = partOf(null);
  for (const m of mappings) {
    take(m.generatedLine, m.generatedColumn, current);
    current = partOf(m.source);
  }
  take(lines.length, lines[lines.length - 1].length, current);
  return out;
}

const outDir = mkdtempSync(join(tmpdir(), 'vokara-bundle-'));
try {
  await build({
    root: webDir,
    configFile: join(webDir, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, sourcemap: 'hidden' },
  });
  const assets = join(outDir, 'assets');
  const files = readdirSync(assets);
  const html = readFileSync(join(outDir, 'index.html'), 'utf8');
  const scriptName = html.match(/<script[^>]+src="\.\/assets\/([^"]+\.js)"/)[1];
  const styleName = html.match(/<link[^>]+href="\.\/assets\/([^"]+\.css)"/)[1];
  const script = readFileSync(join(assets, scriptName), 'utf8');
  const style = readFileSync(join(assets, styleName), 'utf8');
  const scriptBr = brotli(script);
  const styleBr = brotli(style);

  const fmt = (n) => n.toLocaleString('en-US');
  console.log(`main script  ${scriptName}: ${fmt(Buffer.byteLength(script))} B, ${fmt(scriptBr)} B Brotli`);
  console.log(`style sheet  ${styleName}: ${fmt(Buffer.byteLength(style))} B, ${fmt(styleBr)} B Brotli`);
  console.log(`together: ${fmt(scriptBr + styleBr)} B Brotli`);
  for (const f of files.filter((f) => f.endsWith('.js') && f !== scriptName && !f.endsWith('.map'))) {
    const text = readFileSync(join(assets, f), 'utf8');
    console.log(`other script ${f}: ${fmt(Buffer.byteLength(text))} B, ${fmt(brotli(text))} B Brotli`);
  }

  const map = JSON.parse(readFileSync(join(assets, `${scriptName}.map`), 'utf8'));
  const all = pieces(script, map);
  const whole = brotli(all.map((p) => p.text).join(''));
  const parts = [...new Set(all.map((p) => p.part))].map((part) => {
    const own = all.filter((p) => p.part === part).map((p) => p.text).join('');
    const rest = all.filter((p) => p.part !== part).map((p) => p.text).join('');
    return { part, bytes: Buffer.byteLength(own), alone: brotli(own), share: whole - brotli(rest) };
  });
  parts.sort((a, b) => b.share - a.share);
  console.log(`\nmain script parts (${perFile ? 'files' : 'packages and folders'}; share = Brotli lost without the part)`);
  console.log(['part'.padEnd(60), 'minified'.padStart(9), 'alone'.padStart(8), 'share'.padStart(8)].join(' '));
  for (const p of parts.slice(0, top)) {
    console.log([p.part.padEnd(60), fmt(p.bytes).padStart(9), fmt(p.alone).padStart(8), fmt(p.share).padStart(8)].join(' '));
  }
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
