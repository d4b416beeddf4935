// The task-page machinery: one long command per page, its progress event,
// cancellation and the shared busy flag.
import { computed, getCurrentInstance, inject, onMounted, onUnmounted, ref, unref } from 'vue'
import { invoke, listen } from '../bridge.js'
import { commandNames } from './commands.js'
import { notify } from './notify.js'

export const operationScopes = Object.freeze({
  organize: 'organize',
  rename: 'rename',
  duplicate: 'duplicate',
  duplicateClean: 'duplicate-clean',
  move: 'move',
  cleanup: 'cleanup',
  classify: 'classify',
  faces: 'faces',
  fixDate: 'fix-date',
  exifClean: 'exif-clean',
  writeGps: 'write-gps',
})

export const eventNames = Object.freeze({
  organizeProgress: 'organize-progress',
  renameProgress: 'rename-progress',
  duplicateProgress: 'duplicate-progress',
  duplicateCleanProgress: 'duplicate-clean-progress',
  moveProgress: 'move-progress',
  cleanupScanProgress: 'lowquality-scan-progress',
  cleanupScanResult: 'lowquality-scan-result',
  cleanupDeleteProgress: 'lowquality-delete-progress',
  classifyProgress: 'classify-progress',
  faceClusterProgress: 'face-cluster-progress',
  fixDateProgress: 'fix-date-progress',
  exifCleanProgress: 'exif-clean-progress',
  writeGpsProgress: 'write-gps-progress',
  trayQuitBlocked: 'tray-quit-blocked',
})

export const CANCELLED_MARKER = '[CANCELLED]'

export function isCancelledError(e) {
  const text = e instanceof Error ? e.message : String(e)
  return text.includes(CANCELLED_MARKER)
}

function errorString(e) {
  return e instanceof Error ? e.message : String(e)
}

export function useBackendEvent(name, handler) {
  let unlisten = null
  let unmounted = false
  onMounted(async () => {
    try {
      const off = await listen(name, (payload) => handler(payload))
      if (unmounted) off()
      else unlisten = off
    } catch {
      /* no channel: the page simply gets no events */
    }
  })
  onUnmounted(() => {
    unmounted = true
    if (unlisten) {
      const off = unlisten
      unlisten = null
      off()
    }
  })
}

function asList(v) {
  if (v === undefined || v === null) return []
  return Array.isArray(v) ? v : [v]
}

export function useOperation({ scope, event, initialProgress = () => ({}), onProgress } = {}) {
  const isProcessing = getCurrentInstance() ? inject('isProcessing', null) ?? ref(false) : ref(false)
  const running = ref(false)
  const progress = ref(initialProgress())
  let starting = false
  const scopes = asList(scope)

  for (const name of asList(event)) {
    useBackendEvent(name, (payload) => {
      progress.value = payload
      if (onProgress) onProgress(payload)
    })
  }

  async function run(task, { onSuccess, onCancelled, onError } = {}) {
    if (starting || running.value || isProcessing.value) return undefined
    starting = true
    running.value = true
    isProcessing.value = true
    progress.value = initialProgress()
    try {
      const result = await task()
      if (onSuccess) await onSuccess(result)
      return result
    } catch (e) {
      if (isCancelledError(e)) {
        if (onCancelled) await onCancelled()
      } else if (onError) {
        onError(errorString(e))
      }
      return undefined
    } finally {
      running.value = false
      isProcessing.value = false
      starting = false
    }
  }

  async function cancel({ title, message, errorTitle, failed } = {}) {
    try {
      await Promise.all(scopes.map((s) => invoke(commandNames.cancelOperation, { scope: s })))
      notify({ type: 'info', title, message })
    } catch (e) {
      notify({ type: 'error', title: errorTitle, message: failed ? failed(e) : errorString(e) })
    }
  }

  return { running, progress, run, cancel }
}

export function useResultStats(rows) {
  const split = computed(() => {
    const ok = []
    const bad = []
    for (const row of unref(rows) ?? []) (row && row.success === true ? ok : bad).push(row)
    return { ok, bad }
  })
  return {
    successCount: computed(() => split.value.ok.length),
    failCount: computed(() => split.value.bad.length),
    successResults: computed(() => split.value.ok),
    failResults: computed(() => split.value.bad),
  }
}
