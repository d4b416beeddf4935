// The common run of the three photo tools: collect the JPEGs of the work
// folders, send the page's batch command into the output folder, follow its
// progress, stop it, and record the run in the activity log.
import { shallowRef } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { t } from '../../shell/i18n.js'
import { notify } from '../../shell/notify.js'
import { useOperation, useResultStats } from '../../shell/operation.js'
import { useFileUtils } from '../../shell/fileUtils.js'
import { useOperationLog } from '../../shell/operationLog.js'

export const initialPhotoProgress = () => ({ total: 0, processed: 0, percentage: 0 })

export { barPercent, percentText } from '../../shell/progress.js'

/**
 * options:
 *   keys        the page's own text keys: title, desc, progressTitle, start, stop,
 *               resultTitle, doneAll, donePartial, cancelled, failed, stopInProgress
 *   scope       cancel scope
 *   event       progress event name
 *   command     batch command name
 *   dirLabel    label of the folder entry in the activity log
 *   operation   operation key of the result and cancel entries
 *   check()     page check: a translation key of the failure, or null
 *   args()      the command's own arguments besides paths and targetDir
 *   startLabel()  label of the start entry (in the language of the moment)
 *   params()    [name, value] pairs of the page's settings for the log
 */
export function usePhotoBatch(options) {
  const { keys, scope, event, command, dirLabel, operation, check, args, startLabel, params } = options
  const { workDirs, outputDir, isProcessing } = injectAppState()
  const { collectJpgPaths } = useFileUtils()
  const log = useOperationLog()
  // Replaced whole, never changed in place: thousands of rows need no deep proxies.
  const results = shallowRef([])
  const stats = useResultStats(results)
  const op = useOperation({ scope, event, initialProgress: initialPhotoProgress })

  // A stop pressed before the batch command is sent reaches no job on the back
  // end (nothing is registered yet), so the run itself must not send it.
  const { stopIfRequested } = op

  const warn = (key) => notify({ type: 'warning', title: t('photos.common.warning'), message: t(key) })

  function firstFailedCheck() {
    if (!workDirs.value || workDirs.value.length === 0) return 'photos.common.selectDirs'
    if (!outputDir.value) return 'photos.common.selectOutput'
    return check ? check() : null
  }

  // Appends to paths as it goes, so that a stop half-way logs what was found.
  async function collectPaths(dirs, paths) {
    for (const dir of dirs) {
      stopIfRequested()
      const files = await invoke(commandNames.scanDirectory, { path: dir })
      // One by one: spread into push, a folder of 100,000 photos would pass as many arguments.
      for (const p of collectJpgPaths(Array.isArray(files) ? files : [])) paths.push(p)
    }
  }

  async function start() {
    const failed = firstFailedCheck()
    if (failed) {
      warn(failed)
      return undefined
    }
    // What this run works with, fixed now: a change of the settings while it
    // runs does not alter what is sent or what the log says was sent.
    const dirs = workDirs.value.map((d) => d.path)
    const targetDir = outputDir.value
    const commandArgs = args ? args() : {}
    const paths = []
    let settings = []

    return op.run(async () => {
      results.value = []
      await log.logDirectoryOperation(dirLabel, dirs)
      await collectPaths(dirs, paths)
      if (paths.length === 0) return null
      stopIfRequested()
      settings = [...(params ? params() : []), [t('log.field.outputDir'), targetDir]]
      await log.logOperationStart(startLabel(), Object.fromEntries([...settings, [t('log.field.fileCount'), paths.length]]))
      return invoke(command, { paths, targetDir, ...commandArgs })
    }, {
      onSuccess: async (rows) => {
        if (rows === null || rows === undefined) {
          notify({ type: 'info', title: t('photos.common.tip'), message: t('photos.common.noJpg') })
          return
        }
        const list = Array.isArray(rows) ? rows : []
        results.value = list
        await log.logImageProcessResults(operation, list, { params: Object.fromEntries(settings), targetDir })
        const s = stats.successCount.value
        const f = stats.failCount.value
        if (f === 0) notify({ type: 'success', title: t('photos.common.success'), message: t(keys.doneAll, { n: s }) })
        else notify({ type: 'warning', title: t('photos.common.warning'), message: t(keys.donePartial, { s, f }) })
      },
      onCancelled: async () => {
        results.value = []
        await log.logCancelledOperation(operation, paths.join(', '), t('log.sourceFileCount', { n: paths.length }))
        notify({ type: 'info', title: t('photos.common.tip'), message: t(keys.cancelled) })
      },
      onError: (e) => {
        results.value = []
        notify({ type: 'error', title: t('photos.common.error'), message: t(keys.failed, { e }) })
      },
    })
  }

  function stop() {
    return op.cancel({
      title: t('photos.common.tip'),
      message: t(keys.stopInProgress),
      errorTitle: t('photos.common.error'),
      failed: (e) => t('photos.common.stopFailed', { e }),
    })
  }

  return {
    keys, workDirs, outputDir, isProcessing, results, ...stats,
    running: op.running, progress: op.progress, start, stop,
  }
}
