// Thumbnails are asked for in batches: requests within 30 ms of the first share one call,
// one call is in flight at a time, and the last 300 answers are kept, least recently used
// dropped first. One queue and one cache for the whole application.
import { invoke } from '../bridge.js'
import { commandNames } from './commands.js'

const CACHE_LIMIT = 300
const GATHER_MS = 30
export const THUMBNAIL_FAILED = '缩略图生成失败'

const cache = new Map() // path -> data URL, oldest first
let pending = new Map() // path -> [{resolve, reject}]
let timer = null
let inFlight = false

function startTimer() {
  if (timer === null) timer = setTimeout(flush, GATHER_MS)
}

async function flush() {
  timer = null
  if (inFlight) return
  const batch = pending
  if (batch.size === 0) return
  pending = new Map()
  inFlight = true
  try {
    const answer = await invoke(commandNames.getThumbnailsBatch, { paths: [...batch.keys()] })
    const map = answer && typeof answer === 'object' ? answer : {}
    for (const [path, waiters] of batch) {
      const url = Object.prototype.hasOwnProperty.call(map, path) ? map[path] : undefined
      if (typeof url === 'string' && url !== '') {
        remember(path, url)
        for (const w of waiters) w.resolve(url)
      } else {
        for (const w of waiters) w.reject(new Error(THUMBNAIL_FAILED))
      }
    }
  } catch (e) {
    for (const waiters of batch.values()) for (const w of waiters) w.reject(e)
  } finally {
    inFlight = false
    if (pending.size > 0) startTimer()
  }
}

function remember(path, url) {
  cache.delete(path)
  cache.set(path, url)
  while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value)
}

export function requestThumbnail(path) {
  if (cache.has(path)) {
    const url = cache.get(path)
    remember(path, url)
    return Promise.resolve(url)
  }
  return new Promise((resolve, reject) => {
    const waiters = pending.get(path)
    if (waiters) waiters.push({ resolve, reject })
    else pending.set(path, [{ resolve, reject }])
    startTimer()
  })
}

// For tests: forget everything.
export function resetThumbnails() {
  cache.clear()
  pending = new Map()
  if (timer !== null) clearTimeout(timer)
  timer = null
  inFlight = false
}
