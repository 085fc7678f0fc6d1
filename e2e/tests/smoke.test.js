import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

test('Debian chromium is installed for the browser tests', () => {
  assert.ok(existsSync('/usr/bin/chromium'));
});
