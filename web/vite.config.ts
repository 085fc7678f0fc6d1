/// <reference types="vitest/config" />
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import { minify } from 'terser';

// VOKARA_WEB_OUT lets the host build write the bundle into its own build tree.
const outDir = process.env.VOKARA_WEB_OUT ?? fileURLToPath(new URL('../dist', import.meta.url));

/**
 * Gives the Engine.IO client a transport table holding its WebSocket transport alone. The
 * realtime connection lists "websocket" first and the engine never falls back on its own, so the
 * long-polling and WebTransport code it would otherwise carry never runs. The package's entry
 * still re-exports those transports; they count as free of side effects there, so nothing keeps
 * them (long-polling's only side effect aborts its pending requests when the page goes away).
 */
function websocketOnlyEngine(): Plugin {
  const engineDir = /[\\/]engine\.io-client[\\/]build[\\/]esm[\\/]$/;
  const table = '\0engine.io-client-websocket-transports';
  let websocketModule = '';
  return {
    name: 'vokara:websocket-only-engine',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (!importer || !source.startsWith('./transports/')) return null;
      const dir = dirname(importer) + '/';
      if (!engineDir.test(dir)) return null;
      if (importer.endsWith('socket.js') && source === './transports/index.js') {
        websocketModule = join(dir, 'transports', 'websocket.js');
        return table;
      }
      if (!importer.endsWith('index.js') || source.startsWith('./transports/websocket')) return null;
      const resolved = await this.resolve(source, importer, { skipSelf: true });
      return resolved && { ...resolved, moduleSideEffects: false };
    },
    load(id) {
      if (id !== table) return null;
      return `import { WS } from ${JSON.stringify(websocketModule)};\nexport const transports = { websocket: WS };\n`;
    },
  };
}

/**
 * Style scope ids of four hex characters from the hash of the component's path in the client, in
 * place of the default eight (of the path and the source) that every scoped selector repeats.
 * Two components landing on one id would share their scoped styles, so that fails the build.
 */
function shortScopeIds(): (path: string, source: string, production: boolean | undefined, hash: (text: string) => string) => string {
  const pathOf = new Map<string, string>();
  return (path, _source, _production, hash) => {
    const id = hash(path).slice(0, 4);
    const taken = pathOf.get(id);
    if (taken !== undefined && taken !== path) throw new Error(`${path} and ${taken} have the same style scope id ${id}`);
    pathOf.set(id, path);
    return id;
  };
}

/**
 * Minifies each script once more with Terser after the bundler's own minifier, which keeps the
 * functions called from one place and what inlining them leaves unused. The source map goes on
 * from the bundler's. A build that does not minify is left alone.
 */
function terserPass(): Plugin {
  let minifying = true;
  return {
    name: 'vokara:terser-pass',
    apply: 'build',
    configResolved(config) {
      minifying = config.build.minify !== false;
    },
    async generateBundle(_options, bundle) {
      if (!minifying) return;
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        const out = await minify(chunk.code, {
          module: true,
          ecma: 2020,
          compress: { passes: 3 },
          format: { comments: false },
          sourceMap: chunk.map ? { content: JSON.stringify(chunk.map), asObject: true } : false,
        });
        chunk.code = out.code ?? chunk.code;
        if (chunk.map && out.map) Object.assign(chunk.map, out.map);
      }
    },
  };
}

export default defineConfig({
  plugins: [vue({ features: { componentIdGenerator: shortScopeIds() } }), websocketOnlyEngine(), terserPass()],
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
    // The oldest web engine the host embeds (Qt WebEngine 6.4); it needs no vendor prefixes.
    cssTarget: 'chrome102',
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    // Files that test no page code say `@vitest-environment node` and skip loading jsdom.
    environment: 'jsdom',
    include: ['**/*.test.ts'],
    // Each file gets a fresh worker that must load its environment within Vitest's start limit, and
    // one process transforms modules for all workers: threads start cheaper than processes, and
    // half the cores keep either from starving on a busy machine.
    pool: 'threads',
    maxWorkers: '50%',
  },
});
