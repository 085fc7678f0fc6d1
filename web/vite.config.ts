/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// VOKARA_WEB_OUT lets the host build write the bundle into its own build tree.
const outDir = process.env.VOKARA_WEB_OUT ?? fileURLToPath(new URL('../dist', import.meta.url));

export default defineConfig({
  plugins: [vue()],
  // Every component uses the composition API, and no devtools attach to the shipped window.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  base: './',
  envPrefix: 'VITE_',
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'es2022',
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts'],
  },
});
