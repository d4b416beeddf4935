// The batch rename: the name template built from tag and separator chips, the start index and
// time source, the preview, the listing of the work folders, the start and stop of
// batch_rename_async and its activity-log entries.
import { computed, ref } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { t } from '../../shell/i18n.js'
import { notify } from '../../shell/notify.js'
import { eventNames, operationScopes, useOperation, useResultStats } from '../../shell/operation.js'
import { useOperationLog } from '../../shell/operationLog.js'
import { pageStateKeys, usePageState } from '../../shell/pageState.js'

// The tags offered, in display order, with their labels (the back end's size bucket is not
// among them).
export const renameTagKeys = Object.freeze({
  date: 'rename.tag.date',
  time: 'rename.tag.time',
  year: 'rename.tag.year',
  month: 'rename.tag.month',
  day: 'rename.tag.day',
  type: 'rename.tag.type',
  name: 'rename.tag.name',
  ext: 'rename.tag.ext',
  index: 'rename.tag.index',
  province: 'rename.tag.province',
  city: 'rename.tag.city',
  district: 'rename.tag.district',
  place: 'rename.tag.place',
  make: 'rename.tag.make',
  model: 'rename.tag.model',
  exact_size: 'rename.tag.exact_size',
})
export const renameTags = Object.freeze(Object.keys(renameTagKeys))

// The separators offered: their text and their label (a key for the space).
export const renameSeparators = Object.freeze([
  { value: '_', label: '_' },
  { value: '-', label: '-' },
  { value: ' ', label: 'rename.tag.space' },
  { value: '.', label: '.' },
])

export const timeSources = Object.freeze([
  { value: 'modified', key: 'rename.timeSourceModified' },
  { value: 'created', key: 'rename.timeSourceCreated' },
  { value: 'taken', key: 'rename.timeSourceTaken' },
])

export const START_INDEX_MIN = 1
export const START_INDEX_MAX = 9999

const fixedExamples = Object.freeze({
  date: '20240115', time: '143000', year: '2024', month: '01', day: '15', name: 'photo', ext: 'jpg',
  make: 'Canon', model: 'EOSR5', exact_size: '2.5MB',
})
const keyedExamples = Object.freeze({
  type: 'rename.example.type',
  province: 'rename.example.province',
  city: 'rename.example.city',
  district: 'rename.example.district',
  place: 'rename.example.place',
})
const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key)

export function tagPart(name) {
  return { type: 'tag', value: name, label: renameTagKeys[name] }
}

export function separatorPart(sep) {
  return { type: 'separator', value: sep.value, label: sep.label }
}

// What a part shows in the builder: a tag's translated label, a separator's own text (the
// space by its name, since a blank would show nothing).
export function partText(part) {
  return t(String(part.label ?? part.value ?? ''))
}

// The template as the log records it: tags by their labels, separators as they stand.
export function templateText(parts) {
  return parts.map((p) => (p.type === 'tag' ? t(String(p.label ?? p.value)) : String(p.value ?? ''))).join('')
}

function exampleOf(name, startIndex) {
  if (name === 'index') return String(startIndex).padStart(3, '0')
  if (has(fixedExamples, name)) return fixedExamples[name]
  if (has(keyedExamples, name)) return t(keyedExamples[name])
  return String(name)
}

// The name the template makes of the example file, without its extension.
export function renamePreview(parts, startIndex) {
  return parts.map((p) => (p.type === 'separator' ? String(p.value) : exampleOf(p.value, startIndex))).join('')
}

export const initialRenameProgress = () => ({ total: 0, processed: 0, current_item: undefined, percentage: 0 })

function defaultLabel(part) {
  if (part.type === 'tag') return has(renameTagKeys, part.value) ? renameTagKeys[part.value] : part.value
  return renameSeparators.find((s) => s.value === part.value)?.label ?? part.value
}

function isPart(p) {
  return p !== null && typeof p === 'object' && (p.type === 'tag' || p.type === 'separator') && typeof p.value === 'string'
}

export function useBatchRename() {
  const { workDirs, outputDir, isProcessing } = injectAppState()
  const log = useOperationLog()
  const templateParts = ref([])
  const startIndex = ref(1)
  const timeSource = ref('modified')
  const results = ref([])
  const stats = useResultStats(results)
  const op = useOperation({
    scope: operationScopes.rename,
    event: eventNames.renameProgress,
    initialProgress: initialRenameProgress,
  })

  usePageState(pageStateKeys.rename, () => ({
    templateParts: templateParts.value, startIndex: startIndex.value, timeSource: timeSource.value,
  }), (stored) => {
    // Each value only when present and truthy: a stored index of 0 keeps 1. Parts of an
    // unknown shape are dropped rather than drawn.
    if (stored.templateParts && Array.isArray(stored.templateParts)) {
      templateParts.value = stored.templateParts.filter(isPart).map((p) => ({
        type: p.type, value: p.value, label: typeof p.label === 'string' ? p.label : defaultLabel(p),
      }))
    }
    const n = Number(stored.startIndex)
    if (stored.startIndex && Number.isInteger(n)) startIndex.value = Math.min(START_INDEX_MAX, Math.max(START_INDEX_MIN, n))
    if (stored.timeSource && typeof stored.timeSource === 'string') timeSource.value = stored.timeSource
  })

  const hasTag = computed(() => templateParts.value.some((p) => p.type === 'tag'))
  const preview = computed(() => renamePreview(templateParts.value, startIndex.value))

  function addTag(name) {
    templateParts.value.push(tagPart(name))
  }

  function addSeparator(sep) {
    templateParts.value.push(separatorPart(sep))
  }

  function removePart(index) {
    templateParts.value.splice(index, 1)
  }

  const warn = (key) => notify({ type: 'warning', title: t('rename.notif.warningTitle'), message: t(key) })

  async function start() {
    if (!hasTag.value) return warn('rename.warnNoTag')
    if (!workDirs.value || workDirs.value.length === 0) return warn('rename.warnNoWorkDir')
    if (!outputDir.value) return warn('rename.warnNoOutputDir')

    // What this run works with, fixed now: a change of the settings while it runs alters
    // neither what is sent nor what the log says was sent.
    const dirs = workDirs.value.map((d) => d.path)
    const targetDir = outputDir.value
    const parts = templateParts.value.map((p) => ({ ...p }))
    const rule = {
      template_parts: parts.map((p) => ({ part_type: p.type, value: p.value })),
      time_source: timeSource.value,
      start_index: startIndex.value,
    }
    const context = { timeSource: rule.time_source, template: templateText(parts), startIndex: rule.start_index, sourcePaths: [], targetDir }
    const paths = context.sourcePaths

    return op.run(async () => {
      results.value = []
      await log.logDirectoryOperation('批量重命名', dirs)
      // The listing comes before the job: a stop pressed meanwhile must end the run here,
      // since no job on the back end would hear it.
      for (const dir of dirs) {
        op.stopIfRequested()
        const entries = await invoke(commandNames.scanDirectory, { path: dir })
        for (const e of Array.isArray(entries) ? entries : []) {
          if (e && !e.is_dir && typeof e.path === 'string') paths.push(e.path)
        }
      }
      op.stopIfRequested()
      return invoke(commandNames.batchRenameAsync, { paths, targetDir, rule })
    }, {
      onSuccess: async (answer) => {
        const rows = Array.isArray(answer) ? answer : []
        results.value = rows
        await log.logRenameResults(rows, context)
        const s = stats.successCount.value
        const f = stats.failCount.value
        if (rows.length === 0) notify({ type: 'info', title: t('rename.notif.infoTitle'), message: t('rename.noFiles') })
        else if (f === 0) notify({ type: 'success', title: t('rename.notif.successTitle'), message: t('rename.allSuccess', { n: s }) })
        else notify({ type: 'warning', title: t('rename.notif.warningTitle'), message: t('rename.partialSuccess', { success: s, fail: f }) })
      },
      onCancelled: async () => {
        await log.logCancelledOperation('rename', paths.join(', '), t('log.sourceFileCount', { n: paths.length }))
        notify({ type: 'info', title: t('rename.notif.infoTitle'), message: t('rename.cancelled') })
      },
      onError: (msg) => {
        notify({ type: 'error', title: t('rename.notif.errorTitle'), message: t('rename.failed', { msg }) })
      },
    })
  }

  function stop() {
    return op.cancel({
      title: t('rename.notif.infoTitle'),
      message: t('rename.stopInProgress'),
      errorTitle: t('rename.notif.errorTitle'),
      failed: (e) => t('rename.stopFailed', { msg: e }),
    })
  }

  return {
    workDirs, outputDir, isProcessing, templateParts, startIndex, timeSource, results, ...stats, hasTag, preview,
    running: op.running, progress: op.progress, addTag, addSeparator, removePart, start, stop,
  }
}
