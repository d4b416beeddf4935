// The organise run: the folder levels chosen from the tag palette, the time source, the
// preview, the start and stop of organize_files_async and its activity-log entries.
import { computed, ref } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { t } from '../../shell/i18n.js'
import { notify } from '../../shell/notify.js'
import { eventNames, operationScopes, useOperation, useResultStats } from '../../shell/operation.js'
import { useOperationLog } from '../../shell/operationLog.js'
import { pageStateKeys, usePageState } from '../../shell/pageState.js'

// The palette, in display order, with each tag's label.
export const organizeTagKeys = Object.freeze({
  type: 'organize.tag.type',
  year: 'organize.tag.year',
  month: 'organize.tag.month',
  day: 'organize.tag.day',
  date: 'organize.tag.date',
  province: 'organize.tag.province',
  city: 'organize.tag.city',
  district: 'organize.tag.district',
  place: 'organize.tag.place',
  make: 'organize.tag.make',
  model: 'organize.tag.model',
  ext: 'organize.tag.ext',
  size: 'organize.tag.size',
})
export const organizeTags = Object.freeze(Object.keys(organizeTagKeys))

export const timeSources = Object.freeze([
  { value: 'modified', key: 'organize.timeSource.modified' },
  { value: 'created', key: 'organize.timeSource.created' },
  { value: 'taken', key: 'organize.timeSource.taken' },
])

// What the preview shows for each level: a fixed text, or a translation key.
const examples = Object.freeze({
  type: { key: 'organize.example.type' },
  year: '2024',
  month: '01',
  day: '15',
  date: '2024-01-15',
  province: { key: 'organize.example.province' },
  city: { key: 'organize.example.city' },
  district: { key: 'organize.example.district' },
  place: { key: 'organize.example.place' },
  make: 'Canon',
  model: 'EOS_R5',
  ext: 'jpg',
  size: '1-10MB',
})

const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key)

// A tag outside the palette (from an older stored state) is shown as itself.
export function tagLabel(tag) {
  return has(organizeTagKeys, tag) ? t(organizeTagKeys[tag]) : String(tag)
}

export function exampleOf(tag) {
  if (!has(examples, tag)) return String(tag)
  const e = examples[tag]
  return typeof e === 'string' ? e : t(e.key)
}

export function organizePreview(tags) {
  return tags.map(exampleOf).join('/')
}

export const initialOrganizeProgress = () => ({
  total: 0, processed: 0, success_count: 0, fail_count: 0, current_file: null, percentage: 0,
})

export function useFileOrganize() {
  const { workDirs, outputDir, isProcessing } = injectAppState()
  const log = useOperationLog()
  const selectedTags = ref([])
  const timeSource = ref('modified')
  const results = ref([])
  const stats = useResultStats(results)
  const op = useOperation({
    scope: operationScopes.organize,
    event: eventNames.organizeProgress,
    initialProgress: initialOrganizeProgress,
  })

  usePageState(pageStateKeys.organize, () => ({ selectedTags: selectedTags.value, timeSource: timeSource.value }), (stored) => {
    // Stored tags are taken as they are (not compared with the palette), but only texts, each once.
    if (Array.isArray(stored.selectedTags)) {
      selectedTags.value = [...new Set(stored.selectedTags.filter((tag) => typeof tag === 'string'))]
    }
    if (typeof stored.timeSource === 'string' && stored.timeSource !== '') timeSource.value = stored.timeSource
  })

  const ready = computed(() => selectedTags.value.length > 0 && workDirs.value.length > 0 && !!outputDir.value)
  const preview = computed(() => organizePreview(selectedTags.value))

  function addTag(tag) {
    if (!selectedTags.value.includes(tag)) selectedTags.value.push(tag)
  }

  function removeLevel(index) {
    selectedTags.value.splice(index, 1)
  }

  async function start() {
    if (!ready.value) {
      notify({ type: 'warning', title: t('organize.warnTitle'), message: t('organize.notify.missingConfig') })
      return undefined
    }
    // What this run works with, fixed now: a change of the settings while it runs alters
    // neither what is sent nor what the log says was sent.
    const sourceDirs = workDirs.value.map((d) => d.path)
    const targetDir = outputDir.value
    const rule = { tags: [...selectedTags.value], time_source: timeSource.value }

    return op.run(async () => {
      results.value = []
      await log.logDirectoryOperation('文件整理', sourceDirs, { 目标目录: targetDir })
      op.stopIfRequested()
      return invoke(commandNames.organizeFilesAsync, { sourceDirs, targetDir, rule })
    }, {
      onSuccess: async (answer) => {
        const list = Array.isArray(answer) ? answer : []
        results.value = list
        await log.logOrganizeResults(list, { timeSource: rule.time_source, tags: rule.tags, sourceDirs, targetDir })
        const s = stats.successCount.value
        const f = stats.failCount.value
        if (list.length === 0) notify({ type: 'info', title: t('organize.tipTitle'), message: t('organize.notify.noFiles') })
        else if (f === 0) notify({ type: 'success', title: t('organize.successTitle'), message: t('organize.notify.doneAll', { n: s }) })
        else notify({ type: 'warning', title: t('organize.warnTitle'), message: t('organize.notify.donePartial', { success: s, fail: f }) })
      },
      onCancelled: async () => {
        const dirs = sourceDirs.join(', ')
        await log.logCancelledOperation('organize', dirs, `源目录: ${dirs}`)
        notify({ type: 'info', title: t('organize.tipTitle'), message: t('organize.notify.cancelled') })
      },
      onError: (msg) => {
        notify({ type: 'error', title: t('organize.errorTitle'), message: t('organize.notify.failed', { msg }) })
      },
    })
  }

  function stop() {
    return op.cancel({
      title: t('organize.tipTitle'),
      message: t('organize.notify.stopping'),
      errorTitle: t('organize.errorTitle'),
      failed: (e) => t('organize.notify.stopFailed', { msg: e }),
    })
  }

  return {
    workDirs, outputDir, isProcessing, selectedTags, timeSource, results, ...stats, ready, preview,
    running: op.running, progress: op.progress, addTag, removeLevel, start, stop,
  }
}
