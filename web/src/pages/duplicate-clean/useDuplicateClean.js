// The duplicate-clean page's work: the scan of the work folders, the selection, the removal
// (recycle bin, permanent deletion or a move into the output folder) with its confirmations,
// stopping either, and the activity-log entries.
import { computed, ref, shallowRef } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { formatSize } from '../../shell/fileUtils.js'
import { t } from '../../shell/i18n.js'
import { confirmBox, notify } from '../../shell/notify.js'
import { eventNames, operationScopes, useOperation } from '../../shell/operation.js'
import { useOperationLog } from '../../shell/operationLog.js'
import {
  detectModeNames, groupPaths, groupTargets, handleModeNames, labelOf, logRows, nonOriginalPaths, preselected,
  shownSize, takesWholeGroup, toggledAll, withoutRemoved,
} from './duplicates.js'

const initialProgress = () => ({ total: 0, processed: 0, current_item: null, percentage: 0 })

export function useDuplicateClean() {
  const { workDirs, outputDir, isProcessing } = injectAppState()
  const log = useOperationLog()
  const detectMode = ref('both')
  const handleMode = ref('trash')
  // A scan result can hold thousands of groups: it is replaced whole, never watched deeply.
  const result = shallowRef(null)
  const selection = shallowRef([])
  const selectedSet = computed(() => new Set(selection.value))
  // path -> the error of its last failed removal, shown on its row until it leaves or a new scan
  const failures = shallowRef(new Map())

  const scan = useOperation({ scope: operationScopes.duplicate, event: eventNames.duplicateProgress, initialProgress })
  const removal = useOperation({
    scope: [operationScopes.duplicateClean, operationScopes.move],
    event: [eventNames.duplicateCleanProgress, eventNames.moveProgress],
    initialProgress,
  })

  const note = (type, key, params) => {
    const title = { success: 'dup.success', warning: 'dup.warning', info: 'dup.tip', error: 'dup.error' }[type]
    notify({ type, title: t(title), message: t(key, params) })
  }

  const folderPaths = () => (workDirs.value ?? []).map((d) => d.path)
  const hasGroups = computed(() => (result.value?.duplicate_groups?.length ?? 0) > 0)
  const needsOutputDir = computed(() => handleMode.value === 'move' && !outputDir.value)

  function select(paths) { selection.value = paths }
  function toggle(path, on) {
    const has = selectedSet.value.has(path)
    if (on && !has) select([...selection.value, path])
    else if (!on && has) select(selection.value.filter((p) => p !== path))
  }
  function preselect() { if (result.value) select(preselected(result.value, selection.value)) }
  function toggleToolbarSelection() {
    if (selection.value.length > 0) select([])
    else preselect()
  }
  function toggleGroupDuplicates(group) { select(toggledAll(selection.value, nonOriginalPaths(group))) }
  function toggleGroupAll(group) { select(toggledAll(selection.value, groupPaths(group))) }

  async function startScan() {
    if (folderPaths().length === 0) {
      note('warning', 'dup.selectDirFirst')
      return
    }
    if (scan.running.value || isProcessing.value) return
    result.value = null
    select([])
    failures.value = new Map()
    const paths = folderPaths()
    const mode = detectMode.value
    const modeLabel = labelOf(detectModeNames, mode)
    const handleLabel = labelOf(handleModeNames, handleMode.value)
    await scan.run(async () => {
      await log.logDirectoryOperation('重复文件扫描', paths, { 检测模式: modeLabel })
      await log.logOperationStart(t('dup.log.scan'), {
        [t('log.field.detectMode')]: modeLabel,
        [t('log.field.handleMode')]: handleLabel,
        [t('log.field.scanDir')]: paths.join(', '),
      })
      // a stop pressed while the start lines were written reached no job: the command is not sent
      scan.stopIfRequested()
      return invoke(commandNames.findDuplicatesAsync, { paths, detectMode: mode })
    }, {
      onSuccess: async (answer) => {
        result.value = answer
        const groups = answer?.duplicate_groups?.length ?? 0
        if (groups === 0) {
          await log.logEvent(t('log.scanDupNone'))
          note('success', 'dup.noDuplicates')
          return
        }
        await log.logEvent(t('log.scanDupFound', { n: groups }))
        if (mode !== 'size') preselect()
        note('success', 'dup.foundResult', { n: answer.total_duplicates, size: formatSize(answer.wasted_space) })
      },
      onCancelled: async () => {
        await log.logCancelledOperation('duplicate_clean', paths.join(', '), `${t('dup.log.scan')} - ${t('common.cancel')}`)
        note('info', 'dup.scanCancelled')
      },
      onError: (e) => note('error', 'dup.detectFailed', { e }),
    })
  }

  function actionWord(mode) {
    if (mode === 'move') return t('dup.actionMove')
    return t(mode === 'delete' ? 'dup.optDelete' : 'dup.optTrash')
  }

  async function confirm(message) {
    try {
      await confirmBox({
        message, title: t('dup.confirmTitle'), confirmButtonText: t('dup.ok'), cancelButtonText: t('dup.cancel'), type: 'warning',
      })
      return true
    } catch {
      return false
    }
  }

  // Removes exactly `paths` (what the person confirmed) in `mode`; answers nothing.
  async function handle(paths, mode) {
    const targetDir = outputDir.value
    if (mode === 'move' && !targetDir) {
      note('warning', 'dup.setOutDirFirst')
      return
    }
    const moving = mode === 'move'
    await removal.run(async () => {
      removal.stopIfRequested()
      return moving
        ? invoke(commandNames.moveFilesBatch, { sources: paths, target: targetDir })
        : invoke(commandNames.cleanDuplicates, { paths, useTrash: mode === 'trash' })
    }, {
      onSuccess: async (answer) => {
        const rows = logRows(paths, answer, moving ? targetDir : null)
        await log.logDuplicateCleanResults(rows)
        const done = rows.filter((r) => r.success && r.source_path).map((r) => r.source_path)
        const errors = new Map(failures.value)
        for (const p of done) errors.delete(p)
        for (const r of rows) if (!r.success && r.source_path) errors.set(r.source_path, r.error ?? '')
        failures.value = errors
        if ((answer?.success_count ?? 0) > 0) {
          note('success', moving ? 'dup.movedCount' : 'dup.cleanedCount', { n: answer.success_count })
          if (result.value) result.value = withoutRemoved(result.value, done)
          const gone = new Set(done)
          select(selection.value.filter((p) => !gone.has(p)))
        }
        if ((answer?.fail_count ?? 0) > 0) note('warning', moving ? 'dup.moveFailCount' : 'dup.cleanFailCount', { n: answer.fail_count })
      },
      onCancelled: async () => {
        const reason = `${t(moving ? 'dup.log.move' : 'dup.log.clean')} - ${t('common.cancel')}`
        await log.logCancelledOperation('duplicate_clean', paths.join(', '), reason)
        note('info', moving ? 'dup.moveCancelled' : 'dup.cleanCancelled')
      },
      onError: (e) => note('error', moving ? 'dup.moveFailed' : 'dup.cleanFailed', { e }),
    })
  }

  async function removeGroup(group) {
    if (isProcessing.value) return
    const targets = groupTargets(group, selectedSet.value)
    if (targets.length === 0) return
    const mode = handleMode.value
    const size = formatSize(shownSize(group, targets))
    const key = takesWholeGroup(group, targets) ? 'dup.confirmGroupAll' : 'dup.confirmGroup'
    if (!(await confirm(t(key, { action: actionWord(mode), n: targets.length, size })))) return
    await handle(targets.map((f) => f.path), mode)
  }

  async function removeSelected() {
    if (isProcessing.value) return
    const paths = [...selection.value]
    if (paths.length === 0) return
    const mode = handleMode.value
    if (!(await confirm(t('dup.confirmSelected', { action: actionWord(mode), n: paths.length })))) return
    await handle(paths, mode)
    // what was sent leaves the selection whatever became of it; failed files keep their error
    const sent = new Set(paths)
    select(selection.value.filter((p) => !sent.has(p)))
  }

  function stopScan() {
    return scan.cancel({
      title: t('dup.tip'), message: t('dup.stopping'), errorTitle: t('dup.error'),
      failed: (e) => t('dup.stopFailed', { e }),
    })
  }

  function stopRemoval() {
    return removal.cancel({
      title: t('dup.tip'), message: t('dup.cleanStopping'), errorTitle: t('dup.error'),
      failed: (e) => t('dup.stopFailed', { e }),
    })
  }

  return {
    workDirs, outputDir, isProcessing, detectMode, handleMode, result, selection, selectedSet, failures,
    hasGroups, needsOutputDir, scan, removal,
    startScan, stopScan, stopRemoval, toggle, preselect, toggleToolbarSelection, toggleGroupDuplicates, toggleGroupAll,
    removeGroup, removeSelected,
  }
}
