// Paths of network shares as the work-folder list holds them.

// A share path written the network way: two backslashes or two slashes in front.
export function isNetworkPath(path) {
  return typeof path === 'string' && (path.startsWith('\\\\') || path.startsWith('//'))
}

function normalise(path) {
  let p = String(path).replace(/\\/g, '/')
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1)
  // server and share names do not depend on letter case
  return isNetworkPath(path) ? p.toLowerCase() : p
}

// True when `path` is the share `root` itself or a folder below it.
export function liesOn(path, root) {
  if (typeof path !== 'string' || typeof root !== 'string') return false
  const p = normalise(path)
  const r = normalise(root)
  return p === r || p.startsWith(`${r}/`)
}
