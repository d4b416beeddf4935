// The state the shell shares with every page (provided under these keys).
import { inject, ref, watch } from 'vue'
import {
  debounce, loadLayout, loadOutputDir, loadWorkDirs, saveLayout, saveOutputDir, saveWorkDirs,
} from './settings.js'

export const stateKeys = Object.freeze([
  'layout', 'activePanel', 'workDirs', 'outputDir', 'dirStats', 'currentLogDate', 'isProcessing',
])

export function useAppState() {
  const layout = ref(loadLayout())
  const activePanel = ref('home')
  const workDirs = ref(loadWorkDirs())
  const outputDir = ref(loadOutputDir())
  const dirStats = ref(null)
  const currentLogDate = ref('')
  const isProcessing = ref(false)

  watch(layout, debounce((v) => saveLayout(v), 200), { deep: true })
  watch(workDirs, debounce((v) => saveWorkDirs(v), 200), { deep: true })
  watch(outputDir, debounce((v) => saveOutputDir(v), 200))

  return { layout, activePanel, workDirs, outputDir, dirStats, currentLogDate, isProcessing }
}

// A page's view of the shared state; outside the shell (a page mounted alone)
// each missing item is a fresh local value so the page still works.
export function injectAppState() {
  const fallback = {
    layout: () => ref(loadLayout()),
    activePanel: () => ref('home'),
    workDirs: () => ref([]),
    outputDir: () => ref(''),
    dirStats: () => ref(null),
    currentLogDate: () => ref(''),
    isProcessing: () => ref(false),
  }
  const out = {}
  for (const key of stateKeys) out[key] = inject(key, fallback[key], true)
  return out
}
