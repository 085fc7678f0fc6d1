// Builds the web client for one service address into a temp dir and serves it
// over loopback, as the desktop host would serve its embedded files.
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const webDir = fileURLToPath(new URL('../../web', import.meta.url));
const viteBin = fileURLToPath(new URL('../../node_modules/vite/bin/vite.js', import.meta.url));
const LOOPBACK_STUN_URL = 'stun:127.0.0.1:19302';
const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.mp3': 'audio/mpeg',
};

/**
 * Runs `vite build` with VITE_API_BASE = apiBase and a loopback STUN server (the tests never
 * leave this machine); resolves to the output dir. Each build writes only its own temp dir, so
 * it skips Vite's lock that refuses a second build of the project while one runs (another test
 * file's, or the host build's).
 */
export async function buildWebClient(apiBase) {
  const out = await mkdtemp(join(tmpdir(), 'vokara-web-'));
  try {
    await promisify(execFile)(process.execPath, [viteBin, 'build', '--logLevel', 'warn', '--bypass-lock'], {
      cwd: webDir,
      env: { ...process.env, VITE_API_BASE: apiBase, VITE_STUN_URL: LOOPBACK_STUN_URL, VOKARA_WEB_OUT: out },
      maxBuffer: 16 * 1024 * 1024,
    });
    return out;
  } catch (err) {
    await rm(out, { recursive: true, force: true });
    throw err;
  }
}

/** Serves the files of dir on a free loopback port; "/" is index.html. */
export async function serveDir(dir) {
  const root = resolve(dir);
  const server = createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://local').pathname);
    const file = resolve(root, `.${pathname === '/' ? '/index.html' : pathname}`);
    if (!file.startsWith(root + sep)) {
      res.statusCode = 404;
      res.end();
      return;
    }
    try {
      const body = await readFile(file);
      res.setHeader('Content-Type', MIME[extname(file)] ?? 'application/octet-stream');
      res.setHeader('Cache-Control', 'no-store');
      res.end(body);
    } catch {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((r) => server.close(r)),
  };
}

export async function removeDir(dir) {
  await rm(dir, { recursive: true, force: true });
}
