// Memory and time of the reply path: scan_directory over a large folder, repeated through the
// real window, with the resident memory of the application process (the UI side of the bridge)
// and of its web process printed after every answer. The page keeps the latest list only, as
// the photo pages do, so what grows from one repeat to the next is memory the bridge kept. Each
// repeat also times `find -printf` over the same tree (its output to /dev/null), the floor the
// listing's time is given against.
//   bench/bridge-memory [build dir (build/release)] [repeats (20)] [files (100000)]
// Run it through bench/bridge-memory, which gives it a display and a session bus.
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

import { appBinary, startApp, waitFor } from '../e2e/tests/harness.mjs'
import { median } from './support.mjs'

const repeats = Number(process.argv[2] || 20)
const fileCount = Number(process.argv[3] || 100000)
const perFolder = 100

// 100 files a folder; the root folder's name is not ASCII, as users' folders often are,
// so the answer is a text the engine stores in two bytes a character.
function makeTree(root, count) {
  for (let i = 0; i < count; i++) {
    const dir = path.join(root, `d${String(Math.floor(i / perFolder)).padStart(4, '0')}`)
    if (i % perFolder === 0) fs.mkdirSync(dir, { recursive: true })
    fs.writeFileSync(path.join(dir, `IMG_${String(i).padStart(6, '0')}.jpg`), 'x')
  }
}

function rssMiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m)
    return m ? Number(m[1]) / 1024 : NaN
  } catch {
    return NaN
  }
}

// The application's process; ORVANTA_APP_EXE names its program when the build directory holds
// a wrapper (a profiler that starts the real one).
function processes() {
  const target = fs.realpathSync(process.env.ORVANTA_APP_EXE || appBinary)
  const all = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      let exe = ''
      try { exe = fs.readlinkSync(`/proc/${pid}/exe`) } catch { /* another user's process */ }
      return { pid, ppid, exe }
    } catch {
      return null
    }
  }).filter(Boolean)
  const app = all.find((p) => p.exe === target)
  if (!app) throw new Error('the application is not running')
  const web = all.find((p) => p.ppid === Number(app.pid) && p.exe.endsWith('WebKitWebProcess'))
  return { app: app.pid, web: web && web.pid }
}

const fmt = (n) => n.toFixed(1).padStart(8)

// One listing by find, with what a listing holds of each file: path, size, times.
function timeFind(tree) {
  const out = fs.openSync('/dev/null', 'w')
  try {
    const t0 = process.hrtime.bigint()
    const r = spawnSync('find', [tree, '-printf', '%p\t%s\t%T@\t%C@\n'], { stdio: ['ignore', out, 'inherit'] })
    if (r.status !== 0) throw new Error('find failed')
    return Number(process.hrtime.bigint() - t0) / 1e6
  } finally {
    fs.closeSync(out)
  }
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-bench-'))
const tree = path.join(root, '相册')
makeTree(tree, fileCount)

const { client, stop } = await startApp()
try {
  await waitFor(() => client.executeScript('return document.readyState === "complete" && !!window.__ORVANTA_IPC__', []), 20000)
  await new Promise((r) => setTimeout(r, 2000))
  const pids = processes()
  const idle = { app: rssMiB(pids.app), web: rssMiB(pids.web) }
  console.log(`scan_directory of ${fileCount} files, ${repeats} repeats; resident memory in MiB`)
  console.log(`${'repeat'.padStart(6)} ${'app'.padStart(8)} ${'web'.padStart(8)} ${'answer'.padStart(8)} ${'ms'.padStart(8)} ${'find ms'.padStart(8)}`)
  console.log(`${'idle'.padStart(6)} ${fmt(idle.app)} ${fmt(idle.web)}`)
  const rows = []
  let answerBytes = 0
  for (let i = 1; i <= repeats; i++) {
    const findMs = timeFind(tree)
    const t0 = Date.now()
    const answer = await client.executeAsyncScript(
      `const done = arguments[arguments.length - 1]
       const measure = arguments[1]
       window.__ORVANTA_IPC__.invoke('scan_directory', { path: arguments[0] }).then(
         (files) => { window.__kept = files; done({ count: files.length, bytes: measure ? JSON.stringify(files).length : 0 }) },
         (error) => done({ error: String(error) }))`, [tree, i === 1])
    const ms = Date.now() - t0
    // The answer's size is taken once: stringifying 100,000 records again in every repeat would
    // leave some 36 MB of the benchmark's own garbage in the web process each time.
    if (i === 1) answerBytes = answer.bytes
    if (answer.error || answer.count !== fileCount) throw new Error(`unexpected answer: ${JSON.stringify(answer)}`)
    await new Promise((r) => setTimeout(r, 500))
    const row = { app: rssMiB(pids.app), web: rssMiB(pids.web), ms, findMs }
    rows.push(row)
    console.log(`${String(i).padStart(6)} ${fmt(row.app)} ${fmt(row.web)} ${fmt(answerBytes / 1048576)} ${String(ms).padStart(8)} ${findMs.toFixed(0).padStart(8)}`)
  }
  // The first answers warm the allocators up; growth is judged from the third repeat on.
  const from = rows[Math.min(2, rows.length - 1)]
  const last = rows[rows.length - 1]
  const peak = Math.max(...rows.map((r) => r.app))
  console.log(`app: idle ${idle.app.toFixed(1)}, peak ${peak.toFixed(1)} (${(peak / idle.app).toFixed(2)}x idle), ` +
    `growth repeat 3 -> ${rows.length}: ${(last.app - from.app).toFixed(1)} MiB`)
  const webPeak = Math.max(...rows.map((r) => r.web))
  const listMs = median(rows.map((r) => r.ms))
  const findMs = median(rows.map((r) => r.findMs))
  console.log(`time: median ${listMs.toFixed(0)} ms through the window, find -printf ${findMs.toFixed(0)} ms; ` +
    `ratio ${(listMs / findMs).toFixed(2)}`)
  console.log(`web: idle ${idle.web.toFixed(1)}, peak ${webPeak.toFixed(1)}, last ${last.web.toFixed(1)}, ` +
    `growth repeat 3 -> ${rows.length}: ${(last.web - from.web).toFixed(1)} MiB`)
} finally {
  await stop()
  fs.rmSync(root, { recursive: true, force: true })
}
