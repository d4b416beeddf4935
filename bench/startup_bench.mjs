// Start-up to first content, in the real window, against a bare WebKitGTK window on a blank page.
//
// Each round launches, through WebKitWebDriver, (a) the built application, which loads its own
// front end, and (b) WebKitGTK's MiniBrowser navigated to a page holding one line of text, and
// takes for each the time from the launch to the first contentful paint (the paint entry's
// time on the page's own clock, added to its time origin). The two take turns going first.
// For the application also the first time its home page is in the document; and the JavaScript
// and CSS that web/dist's page loads before anything runs.
// Run by bench/startup_bench.sh (Xvfb, a session bus); from e2e/ for its webdriver client.
//   ORVANTA_BUILD_DIR  the build holding `orvanta` (default ../build/release)
//   ORVANTA_BENCH_APPS    instead, several application binaries separated by ':' (say one built
//                         before a change and one after), each taking its turn in every round
//   ORVANTA_BENCH_ROUNDS  rounds (default 7)
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

import { appEnvIn, freePort, waitForPort } from '../e2e/tests/launch.mjs'
import { median } from './support.mjs'

// The webdriver client installed for the end-to-end tests (the working folder is e2e/).
const { default: WebDriver } = await import(
  pathToFileURL(createRequire(path.join(process.cwd(), 'package.json')).resolve('webdriver')).href)

const buildDir = path.resolve(process.env.ORVANTA_BUILD_DIR || '../build/release')
const apps = (process.env.ORVANTA_BENCH_APPS || path.join(buildDir, 'orvanta')).split(':').filter(Boolean)
const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser']
  .find((p) => fs.existsSync(p))
const rounds = Number(process.env.ORVANTA_BENCH_ROUNDS || 7)
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-startup-'))
const blankPage = path.join(home, 'blank.html')
fs.writeFileSync(blankPage, '<!doctype html><meta charset="utf-8"><title>blank</title><p>first content</p>')
const env = appEnvIn(home, 'warn')

// The first contentful paint on the wall clock (ms since the epoch), and, when `selector` is
// given, the first time an element it matches is seen (by this poll, so up to one poll late).
const probe = `const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const shown = arguments[0] && document.querySelector(arguments[0]) ? performance.now() : null;
  return JSON.stringify({ fcp: p ? performance.timeOrigin + p.startTime : null, sinceOrigin: p ? p.startTime : null,
    shown: shown === null ? null : performance.timeOrigin + shown });`

async function launch(binary, args, url, selector) {
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' })
  try {
    await waitForPort(port, 10000, 20)
    const t0 = Date.now()
    const client = await WebDriver.newSession({
      hostname: '127.0.0.1', port, logLevel: 'silent', connectionRetryCount: 0,
      capabilities: { 'webkitgtk:browserOptions': { binary, args } },
    })
    if (url) await client.navigateTo(url)
    let fcp = null, sinceOrigin = null, shown = null
    for (let i = 0; i < 1000 && (fcp === null || (selector && shown === null)); ++i) {
      const seen = JSON.parse(await client.executeScript(probe, [selector || null]))
      if (fcp === null && seen.fcp !== null) ({ fcp, sinceOrigin } = seen)
      if (shown === null && seen.shown !== null) shown = seen.shown
      await new Promise((r) => setTimeout(r, 5))
    }
    try { await client.deleteSession() } catch { /* gone already */ }
    if (fcp === null) throw new Error(`${binary}: no first contentful paint`)
    return { firstContent: fcp - t0, sinceOrigin, shown: shown === null ? null : shown - t0 }
  } finally {
    driver.kill('SIGTERM')
    await new Promise((r) => driver.once('exit', r))
  }
}

// Under Xvfb the web process now and then fails to start (software GL); such a launch is retried.
async function measure(...args) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await launch(...args)
    } catch (e) {
      if (attempt === 3) throw e
      console.error(`launch failed (${e.message.split('\n')[0].slice(0, 160)}); again`)
    }
  }
}

const results = apps.map((binary) => ({ binary, first: [], page: [], shown: [] }))
const blank = []
for (let r = 0; r < rounds; ++r) {
  const order = [...results.map((_, k) => k), -1]
  for (let k = 0; k < r % order.length; ++k) order.push(order.shift())
  const line = []
  for (const who of order) {
    if (who >= 0) {
      const a = results[who]
      const m = await measure(a.binary, [], null, '.home-page')
      a.first.push(m.firstContent)
      a.page.push(m.sinceOrigin)
      a.shown.push(m.shown ?? NaN)
    } else if (miniBrowser) {
      blank.push((await measure(miniBrowser, ['--automation'], `file://${blankPage}`)).firstContent)
    }
  }
  for (const a of results) line.push(`${a.binary}: first content ${a.first.at(-1).toFixed(0)} ms (page ${a.page.at(-1).toFixed(0)} ms), home page ${a.shown.at(-1).toFixed(0)} ms`)
  if (blank.length) line.push(`blank page ${blank.at(-1).toFixed(0)} ms`)
  console.error(`round ${r + 1}: ${line.join('; ')}`)
}
console.log(`launch to first content, medians of ${rounds} rounds`
  + (blank.length ? `; blank WebKitGTK page ${median(blank).toFixed(0)} ms` : '; no MiniBrowser for the blank-page floor'))
for (const a of results) {
  console.log(`  ${a.binary}: ${median(a.first).toFixed(0)} ms (from the page's time origin ${median(a.page).toFixed(0)} ms),`
    + ` home page shown ${median(a.shown).toFixed(0)} ms` + (blank.length ? `; ratio to the blank page ${(median(a.first) / median(blank)).toFixed(2)}` : ''))
}
const kib = (n) => (n / 1024).toFixed(1)
// What web/dist's page loads before anything runs: its entry script, the modules it preloads
// and its style sheets.
const dist = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../web/dist')
const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8')
const refs = [...html.matchAll(/<(?:script[^>]*src|link[^>]*href)="\.\/([^"]+\.(js|css))"/g)].map((m) => m[1])
const size = (f) => fs.statSync(path.join(dist, f)).size
const js = refs.filter((f) => f.endsWith('.js')), css = refs.filter((f) => f.endsWith('.css'))
console.log(`web/dist loads at start: ${js.length} scripts, ${kib(js.reduce((a, f) => a + size(f), 0))} KiB;`
  + ` ${css.length} style sheets, ${kib(css.reduce((a, f) => a + size(f), 0))} KiB`)
for (const f of refs) console.log(`  ${f} ${kib(size(f))} KiB`)
fs.rmSync(home, { recursive: true, force: true })
