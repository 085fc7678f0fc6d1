import { describe, expect, it } from 'vitest';
import { invokeShell } from './invokeShell';

describe('invokeShell', () => {
  it('answers null without a host', async () => {
    await expect(invokeShell('set_close_behavior', { mode: 'quit' })).resolves.toBeNull();
  });
});
