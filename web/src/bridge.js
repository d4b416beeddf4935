// The one road from the front end to the native side. Everything else in the
// front end calls these functions; tests replace the global channel with a fake.
//
// The window installs `window.__ORVANTA_IPC__` before the page's scripts run:
//   invoke(cmd, args)      -> Promise of the JSON answer, rejected with the error text
//   listen(event, handler) -> Promise of an unlisten function; the handler gets
//                             { event, payload } and our listeners get the payload

function channel() {
  const ipc = typeof window !== 'undefined' ? window.__ORVANTA_IPC__ : undefined
  if (!ipc || typeof ipc.invoke !== 'function' || typeof ipc.listen !== 'function') {
    throw new Error('bridge unavailable')
  }
  return ipc
}

// The text form of a rejection: the back end answers plain texts; anything else
// (an Error thrown by the channel itself) is reduced to its message.
export function errorText(e) {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message
  return String(e)
}

export async function invoke(cmd, args = {}) {
  try {
    return await channel().invoke(cmd, args)
  } catch (e) {
    throw errorText(e)
  }
}

export async function listen(event, handler) {
  const unlisten = await channel().listen(event, (message) => handler(message ? message.payload : undefined))
  return typeof unlisten === 'function' ? unlisten : () => {}
}

// Window-shell operations of the main window (the granted set).
export const windowCommands = Object.freeze({
  minimize: 'shell:window.minimize',
  maximize: 'shell:window.maximize',
  unmaximize: 'shell:window.unmaximize',
  isMaximized: 'shell:window.isMaximized',
  hide: 'shell:window.hide',
  close: 'shell:window.close',
  startDragging: 'shell:window.startDragging',
  dialogOpen: 'shell:dialog.open',
  // the application's version, set once by the build
  appVersion: 'shell:app.getVersion',
  // true while a tray host shows our icon; any other answer means there is none
  trayAvailable: 'shell:tray.isAvailable',
})

// Event the window sends after each resize of the main window (payload unused here).
export const windowResizedEvent = 'window:resized'

export const appWindow = Object.freeze({
  minimize: () => invoke(windowCommands.minimize),
  maximize: () => invoke(windowCommands.maximize),
  unmaximize: () => invoke(windowCommands.unmaximize),
  isMaximized: async () => (await invoke(windowCommands.isMaximized)) === true,
  hide: () => invoke(windowCommands.hide),
  close: () => invoke(windowCommands.close),
  startDragging: () => invoke(windowCommands.startDragging),
  onResized: (handler) => listen(windowResizedEvent, handler),
  // Asked at each use: a panel's tray host can come and go while we run.
  trayAvailable: async () => {
    try {
      return (await invoke(windowCommands.trayAvailable)) === true
    } catch {
      return false
    }
  },
})
