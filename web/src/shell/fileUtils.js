// File helpers shared by the shell and the pages.
import { invoke } from '../bridge.js'
import { commandNames } from './commands.js'
import { notify } from './notify.js'
import { t } from './i18n.js'

const IMAGE_EXT = /\.(jpe?g|png|gif|bmp|webp|tiff?|heic|heif)$/i
const JPG_EXT = /\.jpe?g$/i

export function getFileName(path) {
  if (!path) return ''
  const parts = String(path).split(/[/\\]/)
  return parts[parts.length - 1] || String(path)
}

// True for the names of the image kinds the back end makes previews of.
export function isImagePath(path) {
  return typeof path === 'string' && IMAGE_EXT.test(path)
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${(n / 1024).toFixed(2)} KB`
  if (n < 1073741824) return `${(n / 1048576).toFixed(2)} MB`
  return `${(n / 1073741824).toFixed(2)} GB`
}

export function getRelativePath(path, base) {
  if (!path || !base) return path
  const p = String(path).replace(/\\/g, '/')
  let b = String(base).replace(/\\/g, '/')
  if (!b.endsWith('/')) b += '/'
  return p.startsWith(b) ? p.slice(b.length) : path
}

function collect(files, re) {
  const out = []
  for (const f of files ?? []) {
    if (f && typeof f.path === 'string' && re.test(f.path)) out.push(f.path)
  }
  return out
}

export function collectImagePaths(files) {
  return collect(files, IMAGE_EXT)
}

export function collectJpgPaths(files) {
  return collect(files, JPG_EXT)
}

export function getDirectoryStats(paths) {
  return invoke(commandNames.getDirectoryStats, { paths })
}

export async function openFile(path) {
  if (!path) return
  try {
    await invoke(commandNames.openInExplorer, { path })
  } catch (e) {
    notify({ type: 'error', title: t('app.error'), message: t('app.openFileFailed', { msg: e }) })
  }
}

export function useFileUtils() {
  return { getDirectoryStats, getFileName, formatSize, openFile, getRelativePath, collectImagePaths, collectJpgPaths, isImagePath }
}
