import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

// Element Plus is not one chunk: each component goes with the code that uses it, so the start
// loads only the shell's components and a page brings its own. ECharts is loaded on first use.
function vendorChunk(id) {
  if (!id.includes('node_modules')) return undefined
  if (/node_modules\/(element-plus|@element-plus|dayjs|@floating-ui|@popperjs|lodash|lodash-es|lodash-unified|@vueuse|async-validator|memoize-one|normalize-wheel-es|@ctrl)\//.test(id)) return undefined
  if (/node_modules\/(echarts|zrender|tslib)\//.test(id)) return 'chunk-echarts'
  if (/node_modules\/canvas-confetti\//.test(id)) return 'confetti'
  return 'chunk-vendors'
}

export default defineConfig({
  base: './',
  // Element Plus components are imported where a template uses them (their styles come whole
  // from main.js).
  plugins: [vue(), Components({ resolvers: [ElementPlusResolver({ importStyle: false })], dts: false })],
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
  server: { port: 8080, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    setupFiles: ['tests/setup.js'],
    server: { deps: { inline: ['element-plus'] } },
  },
})
