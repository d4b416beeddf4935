// What the AI-classify page works out on its own: the model shown and sent, the threshold
// presets, the live result list, the photos the persons already hold, and the category donut.

export const aiModes = Object.freeze(['hybrid', 'content', 'face'])
export const DEFAULT_MODE = 'hybrid'

export const DEFAULT_THRESHOLD = 0.15
export const thresholdPresets = Object.freeze([
  Object.freeze({ value: 0.05, key: 'ai.threshold.loose' }),
  Object.freeze({ value: 0.15, key: 'ai.threshold.standard' }),
  Object.freeze({ value: 0.35, key: 'ai.threshold.strict' }),
  Object.freeze({ value: 0.6, key: 'ai.threshold.ultra' }),
])

export const DEFAULT_MODEL_ID = 'yolov8n-cls'
const builtinNames = Object.freeze({
  'yolov8n-cls': ['YOLOv8n', 'ai.model.fast'],
  'yolov8s-cls': ['YOLOv8s', 'ai.model.accurate'],
})

// The face models the back end runs: a BlazeFace detector and the 128-value face-api
// recognition network.
export const FACE_MODEL_TEXT = 'BlazeFace + face-api'

// The newest results kept while a run goes on; the command's answer then replaces them all.
export const LIVE_RESULT_LIMIT = 500

export const chartColors = Object.freeze(['#5B8DEF', '#67C23A', '#E6A23C', '#F56C6C', '#9C6FE4', '#36B5A0', '#D9822B', '#909399'])
export const CHART_SLICES = 7

// "宽松 (5%)": the label and the value as a whole percent.
export function thresholdLabel(preset, t) {
  return `${t(preset.key)} (${Math.round(preset.value * 100)}%)`
}

// The model of the stored settings: its id ('' when none), whether it is built in, and the
// name shown for it.
export function modelSelection(settings, t) {
  const raw = settings ? settings.defaultModelId : undefined
  const id = typeof raw === 'string' ? raw : ''
  const builtin = Object.prototype.hasOwnProperty.call(builtinNames, id)
  if (id === '') return { id, builtin, name: '' }
  const custom = Array.isArray(settings.customModels) ? settings.customModels : []
  const own = custom.find((m) => m && m.id === id)
  if (own && typeof own.name === 'string') return { id, builtin, name: own.name }
  if (builtin) {
    const [name, key] = builtinNames[id]
    return { id, builtin, name: `${name} (${t(key)})` }
  }
  return { id, builtin, name: id }
}

// The list with one more result, cut to the newest `limit`.
export function appendCapped(list, item, limit = LIVE_RESULT_LIMIT) {
  const next = [...list, item]
  return next.length > limit ? next.slice(next.length - limit) : next
}

// Every photo path that some person holds.
export function personPhotoSet(persons) {
  const set = new Set()
  for (const p of persons ?? []) for (const photo of p?.photos ?? []) if (photo && typeof photo.path === 'string') set.add(photo.path)
  return set
}

// The images in which no person was found, in their order.
export function imagesWithoutPersons(images, persons) {
  const held = personPhotoSet(persons)
  return images.filter((p) => !held.has(p))
}

// The donut's slices: the successful results counted per category, largest first (equal counts
// in the order of first appearance), the first seven and one slice for the rest.
export function chartSlices(results, otherName) {
  const counts = new Map()
  for (const r of results ?? []) {
    if (!r || r.success !== true || typeof r.category !== 'string' || r.category === '') continue
    counts.set(r.category, (counts.get(r.category) ?? 0) + 1)
  }
  const total = [...counts.values()].reduce((a, b) => a + b, 0)
  if (total === 0) return []
  // Array.prototype.sort is stable: equal counts keep their first-seen order.
  const sorted = [...counts.entries()].sort((a, b) => b[1] - a[1])
  const slice = (name, value, i) => ({ name, value, share: value / total, color: chartColors[i] })
  const slices = sorted.slice(0, CHART_SLICES).map(([name, value], i) => slice(name, value, i))
  const rest = sorted.slice(CHART_SLICES)
  if (rest.length > 0) slices.push(slice(otherName, rest.reduce((a, [, v]) => a + v, 0), CHART_SLICES))
  return slices
}

export function chartOption(slices, tooltip) {
  return {
    backgroundColor: 'transparent',
    color: [...chartColors],
    tooltip: { trigger: 'item', confine: true, formatter: (p) => tooltip(p.name, p.value) },
    series: [{
      type: 'pie',
      radius: ['58%', '82%'],
      center: ['50%', '50%'],
      label: { show: false },
      labelLine: { show: false },
      data: slices.map((s) => ({ name: s.name, value: s.value })),
    }],
  }
}

export function shareText(share) {
  return `${(share * 100).toFixed(1)}%`
}

export function wholePercent(v) {
  const n = Number(v)
  return Number.isFinite(n) ? Math.round(n * 100) : 0
}
