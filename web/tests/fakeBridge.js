// A stand-in for the window's channel: scripted command answers, recorded
// calls, and events pushed by the test.
export function installFakeBridge() {
  const handlers = new Map()
  const listeners = new Map()
  const calls = []
  const fake = {
    calls,
    // answer(cmd, value | (args) => value); a thrown text becomes the rejection
    answer(cmd, fn) {
      handlers.set(cmd, typeof fn === 'function' ? fn : () => fn)
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args)
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload })
    },
    listenerCount(event) {
      return (listeners.get(event) ?? new Set()).size
    },
    invoke(cmd, args) {
      calls.push({ cmd, args })
      const h = handlers.get(cmd)
      if (!h) return Promise.resolve(null)
      try {
        return Promise.resolve(h(args))
      } catch (e) {
        return Promise.reject(e)
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return Promise.resolve(() => listeners.get(event).delete(handler))
    },
  }
  window.__ORVANTA_IPC__ = fake
  return fake
}

export function flush() {
  return new Promise((r) => setTimeout(r, 0))
}
