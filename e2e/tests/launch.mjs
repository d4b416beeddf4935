// What launching the application through WebKitWebDriver takes, shared by the end-to-end harness
// and bench/startup_bench.mjs (it starts nothing by itself): the environment of the window in a
// private home, a free port for the driver and the wait for it to listen.
import net from 'node:net'
import path from 'node:path'

// The window's environment with automation allowed, its stored data all below `home`.
export function appEnvIn(home, log) {
  return {
    ...process.env,
    ORVANTA_AUTOMATION: '1',
    ORVANTA_LOG: log,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    GTK_USE_PORTAL: '0',
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
    srv.on('error', reject)
  })
}

// Resolves once something accepts connections on the port, trying every `pollMs`; rejects after `ms`.
export async function waitForPort(port, ms, pollMs = 100) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true) })
      s.on('error', () => resolve(false))
    })
    if (ok) return
    await new Promise((r) => setTimeout(r, pollMs))
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`)
}
