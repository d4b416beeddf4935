// Settings store and the other records the front end keeps in local storage.

export const storageKeys = Object.freeze({
  settings: 'orvanta-settings',
  layout: 'orvanta-layout',
  workDirs: 'orvanta-work-dirs',
  outputDir: 'orvanta-output-dir',
  rateLast: 'orvanta-rate-last',
})

export const projectUrl = 'https://orvanta.app/'

export const LEFT_MIN = 160
export const LEFT_MAX = 400
export const RIGHT_MIN = 240
export const RIGHT_MAX = 400

export function readItem(key) {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeItem(key, value) {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    /* storage full or disabled: the value lives for this run only */
  }
}

export function removeItem(key) {
  try {
    window.localStorage.removeItem(key)
  } catch {
    /* ignored like every other storage failure */
  }
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

// Parses a stored JSON record; null when missing, unparsable or of another kind.
function readJson(key) {
  const raw = readItem(key)
  if (raw === null || raw === '') return null
  try {
    return JSON.parse(raw)
  } catch {
    return null
  }
}

export function loadSettings() {
  const v = readJson(storageKeys.settings)
  return isPlainObject(v) ? v : {}
}

export function saveSettings(partial) {
  const merged = { ...loadSettings(), ...(isPlainObject(partial) ? partial : {}) }
  writeItem(storageKeys.settings, JSON.stringify(merged))
  return merged
}

export const languages = Object.freeze(['zh-CN', 'zh-TW', 'en'])

export function storedLanguage(settings = loadSettings()) {
  return languages.includes(settings.language) ? settings.language : 'zh-CN'
}

export function storedTheme(settings = loadSettings()) {
  return settings.theme === 'dark' ? 'dark' : 'light'
}

export function debounce(fn, ms) {
  let timer = null
  return (...args) => {
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      fn(...args)
    }, ms)
  }
}

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v))
}

export function defaultLayout() {
  return { showLeftBar: true, showRightBar: true, leftBarWidth: LEFT_MIN, rightBarWidth: RIGHT_MIN }
}

export function loadLayout() {
  const stored = readJson(storageKeys.layout)
  const obj = isPlainObject(stored) ? { ...stored } : {}
  if ('leftBarRatio' in obj) {
    const w = window.innerWidth
    const left = Math.round(w * Number(obj.leftBarRatio))
    const right = Math.round(w * Number(obj.rightBarRatio ?? 0))
    obj.leftBarWidth = clamp(Number.isFinite(left) ? left : LEFT_MIN, LEFT_MIN, LEFT_MAX)
    obj.rightBarWidth = clamp(Number.isFinite(right) ? right : RIGHT_MIN, RIGHT_MIN, RIGHT_MAX)
    delete obj.leftBarRatio
    delete obj.rightBarRatio
  }
  return { ...defaultLayout(), ...obj }
}

function lastSegment(path) {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1]
}

function decodeQuoted(text) {
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) {
    try {
      const v = JSON.parse(text)
      if (typeof v === 'string') return v
    } catch {
      /* left as it is */
    }
  }
  return text
}

export function loadWorkDirs() {
  const stored = readJson(storageKeys.workDirs)
  if (!Array.isArray(stored)) return []
  const out = []
  for (const entry of stored) {
    if (!isPlainObject(entry) || typeof entry.path !== 'string' || typeof entry.name !== 'string') continue
    const path = decodeQuoted(entry.path.trim())
    if (path === '') continue
    let name = entry.name.trim()
    if (name === '') name = lastSegment(path) || path
    out.push({ ...entry, path, name })
  }
  return out
}

export function loadOutputDir() {
  const raw = readItem(storageKeys.outputDir)
  if (raw === null) return ''
  return decodeQuoted(raw)
}

export function saveLayout(layout) {
  writeItem(storageKeys.layout, JSON.stringify(layout))
}

export function saveWorkDirs(dirs) {
  writeItem(storageKeys.workDirs, JSON.stringify(dirs))
}

export function saveOutputDir(dir) {
  if (dir) writeItem(storageKeys.outputDir, JSON.stringify(dir))
  else removeItem(storageKeys.outputDir)
}
