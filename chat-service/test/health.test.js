import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

test('answers /health with a JSON object', async () => {
  const proc = spawn(process.execPath, ['src/main.js', '--port', '0'], { cwd: new URL('..', import.meta.url) });
  try {
    const url = await new Promise((resolve, reject) => {
      proc.stdout.on('data', (d) => {
        const m = /listening on (\S+)/.exec(String(d));
        if (m) resolve(m[1]);
      });
      proc.on('exit', () => reject(new Error('exited')));
    });
    const res = await fetch(`${url}/health`);
    assert.deepEqual(await res.json(), { ok: true });
  } finally {
    proc.kill();
  }
});
