// The overlay page, on its own: one script and one style sheet under its own
// assets folder, named relative to the page.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const outDir = `${process.env.TALVEX_WEB_OUT ?? fileURLToPath(new URL('./dist', import.meta.url))}/visual-overlay`;

export default defineConfig({
  root: 'visual-overlay',
  base: './',
  publicDir: false,
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: { entryFileNames: 'assets/index.js', assetFileNames: 'assets/[name][extname]' },
    },
  },
});
