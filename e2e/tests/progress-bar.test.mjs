// The photo pages' progress bar during a real run: at every sample its filled part is as
// long as the printed percentage says (a width transition restarted by each event would
// leave it far behind).
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, test } from 'node:test'

import { home, screenshot, startApp, waitFor } from './harness.mjs'

const SAMPLE = '/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/sample1.jpg'
const LONG = 30000

let app
after(async () => { if (app) await app.stop() })
const exec = (script, args = []) => app.client.executeScript(script, args)
const click = (sel) => waitFor(() => exec(`const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e`, [sel]), LONG)

test('the progress bar shows the printed percentage while the run goes on', async () => {
  // Hard links of one sample make a long run without filling the disk.
  const many = fs.mkdtempSync(path.join(home, 'progress-'))
  const first = path.join(many, 'IMG_20240115_143022_0000.jpg')
  fs.copyFileSync(SAMPLE, first)
  for (let i = 1; i < 6000; i++) fs.linkSync(first, path.join(many, `IMG_20240115_143022_${String(i).padStart(4, '0')}.jpg`))
  const out = path.join(home, 'progress-out')

  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
  await exec(`localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[0], name: 'photos' }]))
    localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[1]))
    localStorage.setItem('orvanta-rate-last', String(Date.now()))
    window.__beforeReload = true
    location.reload()`, [many, out])
  await waitFor(() => exec('return !window.__beforeReload && !!document.querySelector(\'[data-panel="fix-date"]\')'), LONG)
  await click('[data-panel="fix-date"]')
  await click('[data-test="start"]:not([disabled])')

  // Samples while the run goes on: the printed number and the bar's filled share.
  await waitFor(() => exec(`return !!document.querySelector('[data-test="stop"]')`), LONG)
  const samples = []
  const end = Date.now() + 60000
  while (samples.length < 12 && Date.now() < end && await exec(`return !!document.querySelector('[data-test="stop"]')`)) {
    const s = await exec(`const p = document.querySelector('[data-test="percent"]')
      const bar = document.querySelector('[data-test="bar"] .el-progress-bar__outer')
      const fill = bar?.querySelector('.el-progress-bar__inner')
      if (!p || !fill) return null
      return [parseFloat(p.textContent), 100 * fill.getBoundingClientRect().width / bar.getBoundingClientRect().width]`)
    if (s && s[0] > 0 && s[0] < 100) samples.push(s)
    await new Promise((r) => setTimeout(r, 100))
  }
  await screenshot(app.client, 'progress-bar-running')
  await exec(`document.querySelector('[data-test="stop"]')?.click()`)
  await waitFor(() => exec(`return !document.querySelector('[data-test="stop"]')`), 60000)

  assert.ok(samples.length >= 3, `only ${samples.length} samples while running`)
  for (const [printed, filled] of samples) assert.ok(Math.abs(printed - filled) < 1, `${printed}% printed, ${filled.toFixed(1)}% filled`)
  // The run moved on while it was sampled.
  assert.ok(samples.at(-1)[0] > samples[0][0], JSON.stringify(samples))
})
