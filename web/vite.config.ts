// The main page: every route of the bar, dashboard, connect and stage
// windows. TALVEX_WEB_OUT is where the CMake build wants the output.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { buildOptions, outRoot } from './vite.shared';

const routeTable = fileURLToPath(new URL('./src/state/routes-config.json', import.meta.url));

// The router's table is also served as /routes-config.json, from one file.
function serveRouteTable(): Plugin {
  return {
    name: 'talvex-route-table',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'routes-config.json', source: readFileSync(routeTable, 'utf8') });
    },
    configureServer(server) {
      server.middlewares.use('/routes-config.json', (_req, res) => {
        res.setHeader('Content-Type', 'application/json');
        res.end(readFileSync(routeTable, 'utf8'));
      });
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: 'public',
  plugins: [serveRouteTable()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: buildOptions(outRoot, {
    // The entry and its style sheet keep fixed names; other chunks are
    // named by their content.
    entryFileNames: 'assets/main.js',
    assetFileNames: (asset) => (asset.names.includes('index.css') ? 'assets/app.css' : 'assets/[name]-[hash][extname]'),
  }),
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'visual-overlay/src/**/*.test.ts', 'scripts/**/*.test.ts'],
  },
});
