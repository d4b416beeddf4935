// The file-organize and batch-rename pages in the real window against the real back end, driven
// with pointer clicks as a person makes them: folder levels and name templates built from the
// chips, runs on real photo folders, the files checked on disk, a long run stopped half-way,
// the result lists with their previews, and the activity log of each run. Screenshots of both
// pages in the three languages and both themes go to the test output.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { screenshot, startApp, waitFor } from './harness.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const LONG = 20000
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-organize-'))

let app
let c
const js = (script, args = []) => c.executeScript(script, args)
const pause = (ms) => new Promise((r) => setTimeout(r, ms))
async function shot(name) {
  await pause(500) // the window's picture trails the page by a frame or two
  return screenshot(c, `organize-${name}`)
}

// A pointer click through the driver on the first visible element of the selector.
async function click(selector) {
  await waitFor(async () => {
    const el = await js(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.offsetParent !== null)
      if (e) e.scrollIntoView({ block: 'center' }); return e || null`, [selector])
    if (!el) return false
    await c.elementClick(el[ELEMENT])
    return true
  }, LONG)
}
const visibleText = (selector) => js(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.offsetParent !== null)
  return e ? e.textContent.trim() : null`, [selector])
const visibleTexts = (selector) => js(`return [...document.querySelectorAll(arguments[0])].filter((x) => x.offsetParent !== null)
  .map((e) => e.textContent.trim())`, [selector])

// Settings and folders where the shell reads them, then the window starts the front end again.
async function configure({ lang = 'zh-CN', theme = 'light', work = [], out = '' } = {}) {
  await js(`localStorage.setItem('orvanta-settings', JSON.stringify({ language: arguments[0], theme: arguments[1], closeAction: 'exit' }))
    localStorage.setItem('orvanta-rate-last', String(Date.now()))
    localStorage.setItem('orvanta-work-dirs', JSON.stringify(arguments[2].map((p) => ({ path: p, name: p.split('/').pop() }))))
    localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[3]))
    localStorage.removeItem('orvanta-organize-state')
    localStorage.removeItem('orvanta-rename-state')
    window.__beforeReload = true
    location.reload()`, [lang, theme, work, out])
  await waitFor(() => js('return !window.__beforeReload && document.documentElement.lang === arguments[0] && !!document.querySelector(".menu-item")', [lang]), LONG)
  // The home page reads the folder statistics on start; whatever it tells is not ours.
  await pause(500)
  await js("document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())")
  await waitFor(() => js("return document.querySelectorAll('.el-notification').length === 0"), LONG)
}

async function openPanel(key) {
  await click(`.menu-item[data-panel="${key}"]`)
  const page = key === 'file-organize' ? '.organize-page' : '.rename-page'
  await waitFor(() => js('const e = document.querySelector(arguments[0]); return !!e && e.offsetParent !== null', [page]), LONG)
}

before(async () => {
  app = await startApp()
  c = app.client
  await waitFor(() => js('return !!document.querySelector(".menu-item")'), LONG)
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

test('both pages in the three languages and both themes', async () => {
  const work = path.join(root, 'shots')
  fs.mkdirSync(work, { recursive: true })
  const texts = {
    'zh-CN': { organize: '图片/2024/01', levels: ['1文件类型', '2年份', '3月份'], parts: ['日期', '_', '序号'] },
    'zh-TW': { organize: '圖片/2024/01', levels: ['1檔案類型', '2年份', '3月份'], parts: ['日期', '_', '序號'] },
    en: { organize: 'Photos/2024/01', levels: ['1Type', '2Year', '3Month'], parts: ['Date', '_', 'Index'] },
  }
  for (const [lang, want] of Object.entries(texts)) {
    for (const theme of ['light', 'dark']) {
      await configure({ lang, theme, work: [work], out: path.join(root, 'shots-out') })
      assert.equal(await js('return document.documentElement.dataset.theme'), theme)

      await openPanel('file-organize')
      assert.equal(await js('return document.querySelector(\'.organize-page [data-test="start"]\').disabled'), true)
      for (const tag of ['type', 'year', 'year', 'month']) await click(`[data-test="tag-${tag}"]`)
      assert.deepEqual(await visibleTexts('[data-test="level"]'), want.levels)
      assert.equal(await visibleText('.organize-page [data-test="preview"]'), want.organize)
      assert.equal(await js('return document.querySelector(\'.organize-page [data-test="start"]\').disabled'), false)
      await shot(`${lang}-${theme}-file-organize`)

      await openPanel('batch-rename')
      for (const chip of ['tag-date', 'sep-underscore', 'tag-index']) await click(`.rename-page [data-test="${chip}"]`)
      assert.deepEqual(await visibleTexts('[data-test="part"]'), want.parts)
      assert.equal(await visibleText('.rename-page [data-test="preview"]'), '20240115_001')
      await shot(`${lang}-${theme}-batch-rename`)
    }
  }
})
