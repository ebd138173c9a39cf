// The overlay page, on its own: one script and one style sheet under its own
// assets folder, named relative to the page.
import { defineConfig } from 'vite';
import { buildOptions, outRoot } from './vite.shared';

export default defineConfig({
  root: 'visual-overlay',
  base: './',
  publicDir: false,
  build: buildOptions(`${outRoot}/visual-overlay`, { entryFileNames: 'assets/index.js', assetFileNames: 'assets/[name][extname]' }),
});
