// What both page builds share: where the output goes and how it is built.
import { fileURLToPath } from 'node:url';
import type { BuildOptions } from 'vite';

export const outRoot = process.env.TALVEX_WEB_OUT ?? fileURLToPath(new URL('./dist', import.meta.url));

export function buildOptions(outDir: string, output: NonNullable<BuildOptions['rollupOptions']>['output']): BuildOptions {
  return {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: { output },
  };
}
