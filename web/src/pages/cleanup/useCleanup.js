// The cleanup page's work: the low-quality scan of the work folders with its hits shown as
// they arrive, the selection, the deletion (to the recycle bin) with its confirmation, stopping
// either, and the activity-log entries.
import { computed, ref, shallowRef, triggerRef } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { t } from '../../shell/i18n.js'
import { confirmBox, notify } from '../../shell/notify.js'
import { eventNames, operationScopes, useBackendEvent, useOperation } from '../../shell/operation.js'
import { useOperationLog } from '../../shell/operationLog.js'

export const detectTypeOptions = Object.freeze(['blur', 'small', 'screenshot'])
export const thresholdPresets = Object.freeze([
  { value: 80, label: 'lq.thresholdGentle' },
  { value: 150, label: 'lq.thresholdStandard' },
  { value: 300, label: 'lq.thresholdStrict' },
])
export const dimensionPresets = Object.freeze([200, 400, 800, 1080])

// The label keys of the detect types; "closed_eye" is known here though the page offers it not.
const typeLabels = Object.freeze({ blur: 'lq.typeBlur', small: 'lq.typeSmall', screenshot: 'lq.typeScreenshot', closed_eye: 'lq.typeClosedEye' })

export function typesText(types) {
  return types.map((ty) => (Object.prototype.hasOwnProperty.call(typeLabels, ty) ? t(typeLabels[ty]) : ty)).join(', ')
}

// One log row per answer row, matched to the sent list by position.
export function deleteRows(sent, answer) {
  return (answer?.results ?? []).map((r, i) => ({
    source_path: i < sent.length ? sent[i] : '',
    success: r.success === true,
    error: r.error ?? null,
  }))
}

const emptyProgress = (total = 0) => ({ total, processed: 0, current_item: null, percentage: 0 })
// Hits that arrive close together are shown together: one redraw per frame, not per hit.
const nextFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16))

export function useCleanup() {
  const { workDirs, isProcessing } = injectAppState()
  const log = useOperationLog()
  const detectTypes = ref(['blur'])
  const threshold = ref(150)
  const minDimension = ref(400)
  const result = shallowRef(null)
  const liveHits = shallowRef([])
  const selection = shallowRef([])
  const selectedSet = computed(() => new Set(selection.value))
  const scanned = ref(false)
  // path -> the error of its failed deletion, shown on its card until it leaves or a new scan
  const failures = shallowRef(new Map())

  const scan = useOperation({ scope: operationScopes.cleanup, event: eventNames.cleanupScanProgress, initialProgress: () => emptyProgress() })
  const removal = useOperation({
    scope: operationScopes.cleanup,
    event: eventNames.cleanupDeleteProgress,
    initialProgress: () => emptyProgress(selection.value.length),
  })
  const busy = computed(() => scan.running.value || removal.running.value)

  // Hits waiting for the next frame; the list itself is appended to in place and announced once.
  let waiting = []
  let frame = null
  function flushHits() {
    frame = null
    if (waiting.length === 0) return
    liveHits.value.push(...waiting)
    waiting = []
    triggerRef(liveHits)
  }
  function dropWaitingHits() {
    waiting = []
  }
  useBackendEvent(eventNames.cleanupScanResult, (hit) => {
    // only the hits of this page's own running scan; late ones after its end are not shown
    if (!scan.running.value || !hit || typeof hit.path !== 'string') return
    waiting.push(hit)
    if (frame === null) frame = nextFrame(flushHits)
  })

  const note = (type, key, params) => {
    const title = { success: 'lq.success', warning: 'lq.warning', info: 'lq.tip', error: 'lq.error' }[type]
    notify({ type, title: t(title), message: t(key, params) })
  }
  const folderPaths = () => (workDirs.value ?? []).map((d) => d.path)
  const images = computed(() => result.value?.images ?? [])

  function select(paths) { selection.value = paths }
  function toggle(path) {
    if (selectedSet.value.has(path)) select(selection.value.filter((p) => p !== path))
    else select([...selection.value, path])
  }
  const allChosen = computed(() => images.value.length > 0 && selection.value.length === images.value.length)
  function toggleAll() {
    select(allChosen.value ? [] : images.value.map((i) => i.path))
  }

  async function startScan() {
    if (folderPaths().length === 0) return note('warning', 'lq.selectDirFirst')
    if (detectTypes.value.length === 0) return note('warning', 'lq.selectTypeFirst')
    if (busy.value || isProcessing.value) return undefined
    result.value = null
    liveHits.value = []
    dropWaitingHits()
    select([])
    failures.value = new Map()
    scanned.value = false
    const paths = folderPaths()
    const types = [...detectTypes.value]
    const text = typesText(types)
    const varianceThreshold = threshold.value
    const dimension = minDimension.value
    return scan.run(async () => {
      await log.logDirectoryOperation('扫描低质图片', paths, { 检测类型: text })
      await log.logOperationStart(t('lq.log.scan'), {
        [t('log.field.detectType')]: text,
        [t('log.field.blurThreshold')]: varianceThreshold,
        [t('log.field.minSize')]: dimension,
        [t('log.field.scanDir')]: paths.join(', '),
      })
      // a stop pressed while the start lines were written reached no job: the command is not sent
      scan.stopIfRequested()
      return invoke(commandNames.scanLowQualityImagesAsync, { paths, detectTypes: types, varianceThreshold, minDimension: dimension })
    }, {
      onSuccess: async (answer) => {
        dropWaitingHits()
        liveHits.value = []
        result.value = { images: Array.isArray(answer?.images) ? answer.images : [], total_scanned: answer?.total_scanned ?? 0 }
        scanned.value = true
        const n = result.value.images.length
        if (n === 0) {
          await log.logEvent(t('log.scanCompleteNone', { n: result.value.total_scanned }))
          note('success', 'lq.nothingFound')
        } else {
          await log.logEvent(t('log.scanCompleteFound', { n }))
          note('success', 'lq.foundCount', { n })
        }
      },
      onCancelled: async () => {
        dropWaitingHits()
        liveHits.value = []
        await log.logCancelledOperation('lowquality', paths.join(', '), `${t('lq.log.scan')} - ${t('common.cancel')}`)
        note('info', 'lq.scanCancelled')
      },
      onError: (e) => {
        dropWaitingHits()
        liveHits.value = []
        note('error', 'lq.scanFailed', { e })
      },
    })
  }

  async function deleteSelected() {
    if (selection.value.length === 0 || busy.value || isProcessing.value) return
    const files = [...selection.value]
    try {
      await confirmBox({
        message: t('lq.confirmDeleteSelected', { n: files.length }), title: t('lq.tip'),
        confirmButtonText: t('common.confirm'), cancelButtonText: t('common.cancel'), type: 'warning',
      })
    } catch {
      return
    }
    await removal.run(async () => {
      removal.stopIfRequested()
      return invoke(commandNames.deleteLowQualityImagesAsync, { files })
    }, {
      onSuccess: async (answer) => {
        const rows = deleteRows(files, answer)
        await log.logLowQualityResults(rows)
        if ((answer?.fail_count ?? 0) === 0) note('success', 'lq.deletedCount', { n: answer?.success_count ?? 0 })
        else note('warning', 'lq.deleteFailCount', { n: answer.fail_count })
        const gone = new Set(rows.filter((r) => r.success && r.source_path).map((r) => r.source_path))
        const errors = new Map(failures.value)
        for (const p of gone) errors.delete(p)
        for (const r of rows) if (!r.success && r.source_path) errors.set(r.source_path, r.error ?? '')
        failures.value = errors
        if (result.value && gone.size > 0) result.value = { ...result.value, images: result.value.images.filter((i) => !gone.has(i.path)) }
        select(selection.value.filter((p) => !gone.has(p)))
      },
      onCancelled: async () => {
        await log.logCancelledOperation('lowquality', files.join(', '), `${t('lq.log.delete')} - ${t('common.cancel')}`)
        note('info', 'lq.deleteCancelled')
      },
      onError: (e) => note('error', 'lq.deleteFailed', { e }),
    })
  }

  function stop() {
    const op = removal.running.value ? removal : scan
    return op.cancel({
      title: t('lq.tip'), message: t('lq.stopping'), errorTitle: t('lq.error'),
      failed: (e) => t('lq.stopFailed', { e }),
    })
  }

  return {
    workDirs, isProcessing, detectTypes, threshold, minDimension, result, images, liveHits, selection, selectedSet,
    scanned, failures, scan, removal, busy, allChosen, startScan, deleteSelected, stop, toggle, toggleAll,
  }
}
