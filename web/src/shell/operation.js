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
// The back end's answer for a cancelled job; a run stopped before its command was sent ends with it too.
export const CANCELLED_TEXT = `${CANCELLED_MARKER} 用户已取消操作`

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

  // A stop reaches only a job that the back end has registered already. Pressed while the page
  // still prepares its command (listing folders, writing the start entry), it reaches none: the
  // run itself must then end before sending the command (stopIfRequested). Pressed just as the
  // command goes out, it can land before the job is registered: the first progress event of the
  // job proves the registration, so the stop is sent once more then.
  let stopRequested = false
  let stopResent = false

  const sendCancel = () => Promise.all(scopes.map((s) => invoke(commandNames.cancelOperation, { scope: s })))

  for (const name of asList(event)) {
    useBackendEvent(name, (payload) => {
      progress.value = payload
      if (running.value && stopRequested && !stopResent) {
        stopResent = true
        sendCancel().catch(() => { /* the first stop was answered already */ })
      }
      if (onProgress) onProgress(payload)
    })
  }

  // Throws the cancelled error when a stop was pressed during this run.
  function stopIfRequested() {
    if (stopRequested) throw CANCELLED_TEXT
  }

  async function run(task, { onSuccess, onCancelled, onError } = {}) {
    if (starting || running.value || isProcessing.value) return undefined
    starting = true
    stopRequested = false
    stopResent = false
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
    if (running.value) stopRequested = true
    try {
      await sendCancel()
      notify({ type: 'info', title, message })
    } catch (e) {
      // a refused stop leaves the run going, as it does on the back end
      stopRequested = false
      notify({ type: 'error', title: errorTitle, message: failed ? failed(e) : errorString(e) })
    }
  }

  return { running, progress, run, cancel, stopIfRequested }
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
