// Starts WebKitWebDriver and, through it, the real application with automation allowed.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import WebDriver from 'webdriver'

import { appEnvIn, freePort, waitForPort } from './launch.mjs'

export const buildDir = path.resolve(process.env.ORVANTA_BUILD_DIR || '../build/dev')
export const appBinary = path.join(buildDir, 'orvanta')
export const outputDir = path.join(buildDir, 'e2e-output')
fs.mkdirSync(outputDir, { recursive: true })

// A private home for the run, so the window's stored data never touches the user's.
export const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-e2e-'))
export const appEnv = appEnvIn(home, process.env.ORVANTA_LOG || 'info')

export async function startApp() {
  const port = await freePort()
  const log = fs.openSync(path.join(outputDir, 'app.log'), 'a')
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: appEnv, stdio: ['ignore', log, log] })
  await waitForPort(port, 10000)
  const client = await WebDriver.newSession({
    hostname: '127.0.0.1',
    port,
    logLevel: 'warn',
    connectionRetryCount: 0,
    capabilities: { 'webkitgtk:browserOptions': { binary: appBinary, args: [] } },
  })
  const stop = async () => {
    try { await client.deleteSession() } catch { /* the app may be gone already */ }
    driver.kill('SIGTERM')
    await new Promise((r) => driver.once('exit', r))
  }
  return { client, stop }
}

// Calls a command through the page's bridge: {ok, value} or {ok: false, error}.
// The answer travels as JSON text so that the driver's own handling of objects stays out of it.
export async function invoke(client, cmd, args) {
  const text = await client.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ORVANTA_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done(JSON.stringify({ ok: true, value: value === undefined ? null : value })),
       (error) => done(JSON.stringify({ ok: false, error })));`,
    [cmd, args ?? {}],
  )
  return JSON.parse(text)
}

export async function waitFor(fn, ms = 10000) {
  const end = Date.now() + ms
  let last
  while (Date.now() < end) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) { last = e }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`condition not met: ${last}`)
}

// The key of an element reference in the driver's answers.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// Clicks the visible item of an open drop-down whose text is `text`, once its list has stopped
// unfolding (no transition running and the item where it was a moment before): a click while
// the list still unfolds lands on whatever item is under the point by the time it arrives. Then
// waits until the list has folded away, so that it takes no click meant for what lies under it.
export async function clickDropdownItem(client, text, ms = 60000) {
  let last = ''
  await waitFor(async () => {
    const found = await client.executeScript(`const e = [...document.querySelectorAll('.el-select-dropdown__item')]
        .find((x) => x.offsetParent !== null && x.textContent.trim() === arguments[0])
      const popper = e && e.closest('.el-popper')
      if (!e || (popper && popper.getAnimations({ subtree: true }).length)) return null
      e.scrollIntoView({ block: 'nearest' })
      const r = e.getBoundingClientRect()
      return r.height > 0 ? [e, [r.x, r.y, r.width, r.height].join()] : null`, [text])
    const where = found ? found[1] : ''
    const settled = found && where === last
    last = where
    if (!settled) return false
    await client.elementClick(found[0][ELEMENT])
    return true
  }, ms)
  await waitFor(() => client.executeScript(`return ![...document.querySelectorAll('.el-select__popper')]
    .some((p) => p.getClientRects().length > 0 || p.getAnimations({ subtree: true }).length)`, []), ms)
}

// Waits until `first` has been on screen at some point and `last` is the newest notice; `read`
// gives the notices shown now, oldest first. A stop's notice may close before its run ends.
export async function waitForNotices(read, first, last, ms) {
  const seen = new Set()
  return waitFor(async () => {
    const shown = await read()
    shown.forEach((t) => seen.add(t))
    return seen.has(first) && shown.at(-1) === last
  }, ms)
}

// Saves the window's picture to the test output; gives back the PNG bytes.
// On a machine without a GPU the window paints on the CPU, and there WebKitWebDriver answers a
// screenshot only after the page paints again, which an idle page never does: a one-pixel,
// all but transparent mark in the bottom-right corner changes every frame while it is taken.
export async function screenshot(client, name) {
  await client.executeScript(`
    const mark = document.createElement('div')
    mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647'
    document.documentElement.appendChild(mark)
    let n = 0
    const tick = () => {
      mark.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(255,255,255,0.01)'
      window.__orvantaShotFrame = requestAnimationFrame(tick)
    }
    tick()
    window.__orvantaShotMark = mark`, [])
  let shot
  try {
    shot = await client.takeScreenshot()
  } finally {
    await client.executeScript(`
      cancelAnimationFrame(window.__orvantaShotFrame)
      if (window.__orvantaShotMark) window.__orvantaShotMark.remove()
      delete window.__orvantaShotMark`, [])
  }
  const png = Buffer.from(shot, 'base64')
  fs.writeFileSync(path.join(outputDir, `${name}.png`), png)
  return png
}

// Today's date on this machine as the activity log names its days: YYYY-MM-DD.
export function today() {
  const d = new Date()
  const p = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
}

// The actions of today's activity log, oldest first, as the back end answers them.
export async function activityLog(client) {
  const r = await invoke(client, 'query_logs_by_date', { date: today() })
  if (!r.ok) throw new Error(`query_logs_by_date: ${JSON.stringify(r)}`)
  return r.value.map((e) => e.action)
}

// The commands among `names` that this application lacks. Each is called without its required
// keys, which every command refuses without doing anything.
export async function missingCommands(client, names) {
  const out = []
  for (const cmd of names) {
    const r = await invoke(client, cmd, { __probe: true })
    if (!r.ok && r.error === `Command ${cmd} not found`) out.push(cmd)
  }
  return out
}
