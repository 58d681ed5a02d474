import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { manualPlugin } from './src/help/manual-plugin';

// Same-origin files need no CORS mode; a custom scheme may not answer CORS.
function dropCrossorigin(): Plugin {
  return {
    name: 'drop-crossorigin',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/ crossorigin(?=[\s>])/g, '');
    },
  };
}

// The desktop shell serves these files from inside the program under a strict
// content-security policy: one hashed module script and one stylesheet, no
// preload helper, no extra chunks and nothing fetched at run time.
export default defineConfig({
  plugins: [manualPlugin(), svelte(), dropCrossorigin()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  // Tests that mount a component need Svelte's browser build (the DOM comes
  // from happy-dom in those files).
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
