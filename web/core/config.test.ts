// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
// Transformed while this file loads, so no test waits for it; each test evaluates it afresh.
import './config';

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

describe('the STUN server', () => {
  it.each([
    ['none named', undefined],
    ['an empty setting', ''],
  ])('with %s is a public one on port 19302', async (_name, value) => {
    vi.stubEnv('VITE_STUN_URL', value);
    const { stunUrl } = await import('./config');
    const m = /^stun:([^:]+):19302$/.exec(stunUrl);
    expect(m).not.toBeNull();
    expect(m![1]).not.toMatch(/^(127\.|localhost$|10\.|192\.168\.)/);
  });

  it('is the one the build names', async () => {
    vi.stubEnv('VITE_STUN_URL', 'stun:127.0.0.1:3478');
    const { stunUrl } = await import('./config');
    expect(stunUrl).toBe('stun:127.0.0.1:3478');
  });
});
