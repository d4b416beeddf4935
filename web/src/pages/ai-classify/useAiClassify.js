// The runs of the AI-classify page (content, face and hybrid), stopping them, and the person
// edits: rename, merge and archiving by person.
import { computed, ref } from 'vue'
import { invoke } from '../../bridge.js'
import { commandNames } from '../../shell/commands.js'
import { injectAppState } from '../../shell/appState.js'
import { t } from '../../shell/i18n.js'
import { notify, promptBox } from '../../shell/notify.js'
import { CANCELLED_MARKER, eventNames, isCancelledError, operationScopes, useOperation, useResultStats } from '../../shell/operation.js'
import { useFileUtils } from '../../shell/fileUtils.js'
import { useOperationLog } from '../../shell/operationLog.js'
import { loadSettings, saveSettings } from '../../shell/settings.js'
import {
  DEFAULT_MODE, DEFAULT_MODEL_ID, DEFAULT_THRESHOLD, appendCapped, imagesWithoutPersons, modelSelection, personPhotoSet,
} from './aiClassify.js'

export const initialAiProgress = () => ({ total: 0, processed: 0, current_item: null, percentage: 0, current_category: null })

const DIR_LOG_TITLE = 'AI 智能分类'

function errorText(e) {
  return e instanceof Error ? e.message : String(e)
}

export function useAiClassify() {
  const { workDirs, outputDir, isProcessing } = injectAppState()
  const { collectImagePaths } = useFileUtils()
  const log = useOperationLog()

  const mode = ref(DEFAULT_MODE)
  const threshold = ref(DEFAULT_THRESHOLD)
  const results = ref([])
  const persons = ref([])
  const facesAnalysed = ref(false)
  const archiving = ref(false)
  const merge = ref({ visible: false, source: null, targetId: '' })
  const settings = ref(loadSettings())
  const stats = useResultStats(results)
  const model = computed(() => modelSelection(settings.value, t))

  const op = useOperation({
    scope: [operationScopes.classify, operationScopes.faces],
    event: [eventNames.classifyProgress, eventNames.faceClusterProgress],
    initialProgress: initialAiProgress,
    onProgress: (payload) => {
      if (payload && payload.result) results.value = appendCapped(results.value, payload.result)
    },
  })

  const popup = (type, message) => {
    const titles = { success: 'photos.common.success', warning: 'photos.common.warning', info: 'photos.common.tip', error: 'photos.common.error' }
    notify({ type, title: t(titles[type]), message })
  }

  function reloadSettings() {
    settings.value = loadSettings()
  }

  function ensureDefaultModel() {
    if (!loadSettings().defaultModelId) saveSettings({ defaultModelId: DEFAULT_MODEL_ID })
    reloadSettings()
  }

  const ready = computed(() => {
    if (isProcessing.value) return false
    const dirs = (workDirs.value ?? []).length > 0
    if (mode.value === 'face') return dirs
    return dirs && model.value.id !== '' && Boolean(outputDir.value)
  })

  // A stop pressed while no back-end job is registered (between the calls of a run) reaches
  // nothing on the back end, so the run itself must not send its next call.
  let stopRequested = false
  const stopIfRequested = () => {
    if (stopRequested) throw `${CANCELLED_MARKER} 用户已取消操作`
  }

  async function collectImages(dirs) {
    await log.logDirectoryOperation(DIR_LOG_TITLE, dirs)
    const paths = []
    for (const dir of dirs) {
      stopIfRequested()
      let files
      try {
        files = await invoke(commandNames.scanDirectory, { path: dir })
      } catch {
        continue // a folder that cannot be listed adds nothing
      }
      const entries = (Array.isArray(files) ? files : []).filter((f) => f && f.is_dir !== true)
      paths.push(...collectImagePaths(entries))
    }
    return paths
  }

  function runParams(sel, count, target) {
    return {
      [t('log.field.model')]: sel.name || sel.id,
      [t('log.field.confidence')]: threshold.value,
      [t('log.field.imageCount')]: count,
      [t('log.field.outputDir')]: target || t('log.field.unset'),
    }
  }

  function classify(sel, paths, target) {
    stopIfRequested()
    return invoke(commandNames.classifyImagesAsync, {
      modelSource: sel.id,
      isBuiltin: sel.builtin,
      imagePaths: paths,
      rule: { confidence_threshold: threshold.value },
      outputDir: target,
    })
  }

  async function clusterFaces(dirs) {
    stopIfRequested()
    const groups = await invoke(commandNames.faceClusterAsync, { paths: dirs })
    persons.value = Array.isArray(groups) ? groups : []
    facesAnalysed.value = true
  }

  function begin() {
    stopRequested = false
    // What this run works with, fixed now: a change made elsewhere while it runs alters
    // neither what is sent nor what the log says was sent.
    return { dirs: (workDirs.value ?? []).map((d) => d.path), target: outputDir.value, sel: model.value }
  }

  function startContent() {
    if (!model.value.id) return popup('warning', t('ai.noModel'))
    if (!outputDir.value) return popup('warning', t('ai.noOutputDir'))
    results.value = []
    const { dirs, target, sel } = begin()
    return op.run(async () => {
      const paths = await collectImages(dirs)
      if (paths.length === 0) return null
      await log.logOperationStart(t('ai.log.contentClassify'), runParams(sel, paths.length, target))
      return classify(sel, paths, target)
    }, {
      onSuccess: (answer) => {
        if (answer === null || answer === undefined) return popup('warning', t('ai.noImages'))
        results.value = Array.isArray(answer) ? answer : []
        const s = stats.successCount.value
        const f = stats.failCount.value
        if (f === 0) popup('success', t('ai.doneAll', { n: s }))
        else popup('warning', t('ai.donePartial', { s, f }))
      },
      onCancelled: () => popup('info', t('ai.cancelled')),
      onError: (e) => popup('error', t('ai.failed', { e })),
    })
  }

  function startFace() {
    persons.value = []
    facesAnalysed.value = false
    const { dirs } = begin()
    return op.run(async () => {
      await log.logOperationStart(t('ai.log.faceCluster'), { [t('log.field.scanDir')]: dirs.join(', ') })
      await clusterFaces(dirs)
      return persons.value.length
    }, {
      onSuccess: (n) => popup('success', t('ai.face.done', { n })),
      onCancelled: () => popup('info', t('ai.cancelled')),
      onError: (e) => popup('error', t('ai.face.failed', { e })),
    })
  }

  function startHybrid() {
    if (!outputDir.value) return popup('warning', t('ai.noOutputDir'))
    if (!model.value.id) return popup('warning', t('ai.noModel'))
    persons.value = []
    results.value = []
    facesAnalysed.value = false
    const { dirs, target, sel } = begin()
    return op.run(async () => {
      const paths = await collectImages(dirs)
      if (paths.length === 0) return null
      await log.logOperationStart(t('ai.log.hybridClassify'), runParams(sel, paths.length, target))
      await clusterFaces(dirs)
      const rest = imagesWithoutPersons(paths, persons.value)
      if (rest.length > 0) {
        const answer = await classify(sel, rest, target)
        results.value = Array.isArray(answer) ? answer : []
      }
      return { faceCount: personPhotoSet(persons.value).size, clsCount: stats.successCount.value }
    }, {
      onSuccess: (value) => {
        if (value === null || value === undefined) return popup('warning', t('ai.noImages'))
        popup('success', `${t('ai.mode.hybrid')} - ${t('ai.result.hybrid', value)}`)
      },
      onCancelled: () => popup('info', t('ai.cancelled')),
      onError: (e) => popup('error', e),
    })
  }

  function start() {
    if (mode.value === 'face') return startFace()
    if (mode.value === 'content') return startContent()
    return startHybrid()
  }

  function stop() {
    if (op.running.value) stopRequested = true
    return op.cancel({
      title: t('photos.common.tip'),
      message: t('ai.cancelled'),
      errorTitle: t('photos.common.error'),
      failed: (e) => {
        // a refused stop leaves the run going, as it does on the back end
        stopRequested = false
        return errorText(e)
      },
    })
  }

  async function renamePerson(person) {
    let typed
    try {
      typed = await promptBox({
        message: t('ai.face.renamePrompt'),
        title: t('ai.face.rename'),
        inputValue: person.name,
        confirmButtonText: t('common.confirm'),
        cancelButtonText: t('common.cancel'),
      })
    } catch {
      return // closed or cancelled
    }
    const name = String(typed ?? '').trim()
    if (name === '' || name === person.name) return
    try {
      const all = await invoke(commandNames.renamePerson, { id: person.id, newName: name })
      const stored = (Array.isArray(all) ? all : []).find((p) => p && p.id === person.id)
      person.name = stored && typeof stored.name === 'string' ? stored.name : name
      person.confirmed = true
      await log.logEvent(t('ai.log.personRename', { name }))
    } catch (e) {
      popup('error', errorText(e))
    }
  }

  function openMerge(person) {
    merge.value = { visible: true, source: person, targetId: '' }
  }

  function closeMerge() {
    merge.value = { visible: false, source: null, targetId: '' }
  }

  const mergeTargets = computed(() => {
    const source = merge.value.source
    return source ? persons.value.filter((p) => p.id !== source.id) : []
  })

  async function confirmMerge() {
    const source = merge.value.source
    const target = persons.value.find((p) => p.id === merge.value.targetId)
    if (!source || !target) return
    try {
      const all = await invoke(commandNames.mergePersons, { targetId: target.id, sourceId: source.id })
      target.photos = [...(target.photos ?? []), ...(source.photos ?? [])].sort((a, b) => (Number(b.similarity) || 0) - (Number(a.similarity) || 0))
      const stored = (Array.isArray(all) ? all : []).find((p) => p && p.id === target.id)
      if (stored) {
        target.name = stored.name
        target.confirmed = stored.confirmed
      }
      persons.value = persons.value.filter((p) => p.id !== source.id)
      closeMerge()
      await log.logEvent(t('ai.log.personMerge', { source: source.name, target: target.name }))
    } catch (e) {
      popup('error', errorText(e))
    }
  }

  async function archive() {
    const target = outputDir.value
    if (!target) return popup('warning', t('ai.face.archiveNeedOutDir'))
    const groups = persons.value.map((p) => ({ name: p.name, paths: (p.photos ?? []).map((ph) => ph.path) }))
    if (groups.length === 0 || isProcessing.value) return undefined
    archiving.value = true
    isProcessing.value = true
    try {
      const answer = await invoke(commandNames.archiveByPerson, { outputDir: target, groups })
      const success = Number(answer?.success_count) || 0
      const total = Number(answer?.total) || 0
      popup(Number(answer?.fail_count) === 0 ? 'success' : 'warning', t('ai.face.archived', { n: success }))
      await log.logEvent(t('ai.log.personArchive', { success, total, dir: target }))
    } catch (e) {
      if (isCancelledError(e)) popup('info', t('ai.cancelled'))
      else popup('error', errorText(e))
    } finally {
      archiving.value = false
      isProcessing.value = false
    }
    return undefined
  }

  return {
    workDirs, outputDir, isProcessing, mode, threshold, results, persons, facesAnalysed, archiving, merge, mergeTargets,
    settings, model, ready, ...stats, running: op.running, progress: op.progress,
    ensureDefaultModel, reloadSettings, start, stop, renamePerson, openMerge, closeMerge, confirmMerge, archive,
  }
}
