// A page's own settings kept in local storage between visits and restarts: read once when the
// page is mounted, written on every change and once more when the page is unmounted. Storage
// failures are ignored: the settings then live for this run only.
import { onMounted, onUnmounted, watch } from 'vue'
import { readItem, writeItem } from './settings.js'

export const pageStateKeys = Object.freeze({
  organize: 'orvanta-organize-state',
  rename: 'orvanta-rename-state',
})

// The stored object, or null when missing, unparsable or not an object.
export function loadPageState(key) {
  const raw = readItem(key)
  if (raw === null || raw === '') return null
  try {
    const v = JSON.parse(raw)
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null
  } catch {
    return null
  }
}

export function savePageState(key, value) {
  try {
    writeItem(key, JSON.stringify(value))
  } catch {
    /* a value that cannot be written is not kept */
  }
}

// snapshot(): the object to store; apply(stored): takes what it can of a stored object.
export function usePageState(key, snapshot, apply) {
  onMounted(() => {
    const stored = loadPageState(key)
    if (stored) apply(stored)
  })
  watch(snapshot, (v) => savePageState(key, v), { deep: true })
  onUnmounted(() => savePageState(key, snapshot()))
}
