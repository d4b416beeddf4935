import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const devPolicy = [
  "default-src 'self' http://localhost:8080",
  "img-src 'self' asset: http://asset.localhost data: blob:",
  "style-src 'self' 'unsafe-inline' http://localhost:8080",
  "script-src 'self' 'unsafe-eval' http://localhost:8080",
  "connect-src 'self' ipc: http://ipc.localhost ws://localhost:8080 http://localhost:8080",
].join('; ')

function vendorChunk(id) {
  if (!id.includes('node_modules')) return undefined
  if (/node_modules\/(element-plus|@element-plus|dayjs|@floating-ui|@popperjs|lodash|lodash-es|lodash-unified|@vueuse|async-validator|memoize-one|normalize-wheel-es|@ctrl)\//.test(id)) return 'chunk-element-plus'
  if (/node_modules\/(echarts|zrender|tslib)\//.test(id)) return 'chunk-echarts'
  if (/node_modules\/canvas-confetti\//.test(id)) return 'confetti'
  return 'chunk-vendors'
}

export default defineConfig({
  base: './',
  plugins: [vue()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2020',
    chunkSizeWarningLimit: 1500,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'js/[name].[hash].js',
        chunkFileNames: 'js/[name].[hash].js',
        assetFileNames: (info) => ((info.names?.[0] ?? info.name ?? '').endsWith('.css') ? 'css/[name].[hash][extname]' : 'assets/[name].[hash][extname]'),
        manualChunks: vendorChunk,
      },
    },
  },
  server: { port: 8080, strictPort: true, headers: { 'Content-Security-Policy': devPolicy } },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    setupFiles: ['tests/setup.js'],
    server: { deps: { inline: ['element-plus'] } },
  },
})
