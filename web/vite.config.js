import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { favicon } from './scripts/favicon.js';

// Serves the generated site icon in development and writes it into the build.
function faviconPlugin() {
  return {
    name: 'tracker-favicon',
    configureServer(server) {
      server.middlewares.use('/favicon.ico', (_req, res) => {
        res.setHeader('Content-Type', 'image/x-icon');
        res.end(favicon());
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.ico', source: favicon() });
    },
  };
}

export default defineConfig({
  plugins: [vue(), faviconPlugin()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  // The entry module carries Vue, Vuetify and the rest of the libraries.
  build: { chunkSizeWarningLimit: 1024 },
  server: {
    proxy: { '/api': 'http://127.0.0.1:3000' },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
    // The library's components import their stylesheets, which Vite must load.
    server: { deps: { inline: ['vuetify'] } },
  },
});
