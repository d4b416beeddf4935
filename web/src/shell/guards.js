// The page must never be replaced or reloaded under a running task: a reload
// would forget the busy flag and let a second task start. Reload keys are
// swallowed and files dropped on the window do not navigate.
function isReloadKey(ev) {
  const key = (ev.key || '').toLowerCase()
  if (key === 'f5') return true
  return (ev.ctrlKey || ev.metaKey) && key === 'r'
}

export function installPageGuards(target = window) {
  target.addEventListener('keydown', (ev) => {
    if (isReloadKey(ev)) ev.preventDefault()
  }, true)
  for (const name of ['dragover', 'drop']) {
    target.addEventListener(name, (ev) => ev.preventDefault())
  }
}
