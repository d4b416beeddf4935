// Every page of the real window in one language, at the default and the smallest window
// size: a screenshot of each, and the checks that no menu label, card text, statistic or
// dialog label is cut or overlaps another, that the log's dates keep their column, and that
// notifications leave the window's own buttons free. The language files call `layoutRun`.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, test } from 'node:test'

import { home, invoke, screenshot, startApp, waitFor } from './harness.mjs'

export const SIZES = [[1280, 800], [900, 600]]
const LONG = 20000
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

// The pages in the order they are shown.
const MENU_PAGES = ['home', 'file-organize', 'batch-rename', 'duplicate-clean', 'cleanup', 'fix-date', 'exif-clean',
  'write-gps', 'ai-classify', 'log-view', 'settings']
const LINKED_PAGES = [['privacy-policy', 'to-privacy'], ['license-agreement', 'to-license'], ['about', 'to-about']]

// The texts that must show whole, one selector each; `oneLine` ones also on one line.
const WHOLE = ['.menu-item span', '.menu-group-title', '.action-title', '.action-desc', '.stat-label',
  '.page-header h2', '.log-line > span', '.log-line .date', '.legal-title', '.legal-heading']
const ONE_LINE = ['.menu-item span', '.menu-group-title', '.stat-label', '.log-line .date', '.log-line.head > span']
const WINDOW_BUTTONS = '[data-test="minimize"], [data-test="maximize"], [data-test="close"]'

// Runs in the page: the texts of `whole` that are cut, of `oneLine` that wrap, and every
// two of them (and of `extra`) whose boxes overlap. Hidden (kept-alive) pages are skipped.
const PROBE = `
  const [whole, oneLine, extra] = arguments
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'
    && !e.closest('[style*="display: none"]')
  const all = (sels) => [...new Set(sels.flatMap((s) => [...document.querySelectorAll(s)]))].filter(shown)
  const name = (e) => (e.className || e.tagName) + ' "' + e.textContent.trim().slice(0, 40) + '"'
  const problems = []
  for (const e of all(whole)) {
    if (e.scrollWidth > e.clientWidth + 1) problems.push('cut ' + name(e) + ' ' + e.scrollWidth + '>' + e.clientWidth)
  }
  for (const e of all(oneLine)) {
    const range = document.createRange()
    range.selectNodeContents(e)
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
    if (tops.size > 1) problems.push('wraps ' + name(e))
  }
  const boxes = all([...whole, ...extra]).map((e) => {
    const range = document.createRange()
    range.selectNodeContents(e)
    const r = e.children.length === 0 ? range.getBoundingClientRect() : e.getBoundingClientRect()
    return { e, r }
  }).filter(({ r }) => r.width > 0 && r.height > 0)
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]]
      if (a.e.contains(b.e) || b.e.contains(a.e)) continue
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left)
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top)
      if (w > 1 && h > 1) problems.push('overlap ' + name(a.e) + ' / ' + name(b.e))
    }
  }
  for (const s of ['.workspace-body', '.right-sidebar-body', '.menu-scroll']) {
    const e = document.querySelector(s)
    if (e && e.scrollWidth > e.clientWidth + 1) problems.push('scrolls sideways ' + s)
  }
  return problems`

// A work folder with a few kinds of file, so the statistics and the chart show.
function makeWork(root) {
  const work = path.join(root, 'Urlaubsfotos und Familienbilder 2024')
  fs.mkdirSync(path.join(work, 'sub'), { recursive: true })
  for (const [name, bytes] of [['a.jpg', 10], ['b.jpg', 20], ['c.png', 30], ['d.txt', 5], ['sub/e.mp4', 40]]) {
    fs.writeFileSync(path.join(work, name), Buffer.alloc(bytes, 1))
  }
  const out = path.join(root, 'sorted')
  fs.mkdirSync(out, { recursive: true })
  return { work, out }
}

export function layoutRun(lang) {
  let app
  after(async () => { if (app) await app.stop() })
  const exec = (script, args = []) => app.client.executeScript(script, args)
  const click = (sel) => waitFor(() => exec(`const e = [...document.querySelectorAll(arguments[0])]
    .find((x) => x.offsetParent !== null); if (e) e.click(); return !!e`, [sel]), LONG)
  const shot = async (name) => {
    await pause(400)
    await screenshot(app.client, `layout-${lang}-${name}`)
  }
  const problems = (extra = []) => exec(PROBE, [WHOLE, ONE_LINE, extra])
  const rects = (sel) => exec(`return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0)
    .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom] })`, [sel])
  const overlaps = (a, b) => Math.min(a[2], b[2]) - Math.max(a[0], b[0]) > 0 && Math.min(a[3], b[3]) - Math.max(a[1], b[1]) > 0

  async function show(panel) {
    const linked = LINKED_PAGES.find(([p]) => p === panel)
    if (panel === 'log-detail') {
      await show('log-view')
      await click('[data-test="log-day"] [data-test="view"]')
      await waitFor(() => exec(`const e = document.querySelector('.log-detail [data-test="text"]')
        return !!e && e.offsetParent !== null`), LONG)
      return
    }
    if (linked) {
      await show('settings')
      await click(`[data-test="${linked[1]}"]`)
      await waitFor(() => exec(`return [...document.querySelectorAll('.legal-title')].some((e) => e.offsetParent !== null)`), LONG)
      return
    }
    await click(`.menu-item[data-panel="${panel}"]`)
    await waitFor(() => exec(`if (document.querySelector('.menu-item.active')?.dataset.panel !== arguments[0]) return false
      const page = [...document.querySelector('.workspace-body').children].find((c) => c.offsetParent !== null)
      return !!page && page.innerText.trim().length > 0`, [panel]), LONG)
  }

  async function closeNotes() {
    await exec(`document.querySelectorAll('.el-notification .el-notification__closeBtn').forEach((b) => b.click())`)
    await waitFor(() => exec(`return document.querySelectorAll('.el-notification').length === 0`), LONG)
  }

  test(`${lang}: every page whole and without overlap at ${SIZES.map((s) => s.join('x')).join(' and ')}`, async () => {
    const { work, out } = makeWork(fs.mkdtempSync(path.join(home, 'layout-')))
    app = await startApp()
    await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
    await exec(`localStorage.setItem('orvanta-settings', JSON.stringify({ language: arguments[0], theme: 'light', closeAction: 'exit' }))
      localStorage.setItem('orvanta-rate-last', String(Date.now()))
      localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[1], name: arguments[2] }]))
      localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[3]))
      window.__beforeReload = true
      location.reload()`, [lang, work, path.basename(work), out])
    await waitFor(() => exec('return !window.__beforeReload && document.documentElement.lang === arguments[0] && !!document.querySelector(".menu-item")', [lang]), LONG)
    assert.deepEqual((await invoke(app.client, 'write_event', { action: 'layout check', size: 0 })).ok, true)
    await waitFor(() => exec(`return document.querySelectorAll('.right-sidebar-body .stat-row').length === 5
      && !!document.querySelector('.chart-box canvas')`), LONG)
    // The information pages' confetti (checked by pages.test.mjs) stays out of the pictures
    // and out of the compositor: under Xvfb the software renderer's compositor thread now and
    // then ends the web process while the full-window canvas animates.
    await exec(`const style = document.createElement('style')
      style.textContent = 'body > canvas { display: none !important }'
      document.head.appendChild(style)`)
    await closeNotes()

    const found = []
    for (const [w, h] of SIZES) {
      await app.client.setWindowRect(null, null, w, h)
      await waitFor(() => exec('return innerWidth === arguments[0] && innerHeight === arguments[1]', [w, h]), LONG)
      await pause(300)
      const size = `${w}x${h}`
      for (const panel of [...MENU_PAGES, 'log-detail', ...LINKED_PAGES.map(([p]) => p)]) {
        await show(panel)
        await shot(`${size}-${panel}`)
        for (const p of await problems([WINDOW_BUTTONS, '.stat-value'])) found.push(`${size} ${panel}: ${p}`)
        if (panel === 'log-view') {
          const [date] = await rects('[data-test="log-day"] .date')
          if (!date || date[2] - date[0] < 70) found.push(`${size} log-view: date column ${date}`)
        }
        if (lang === 'en' && LINKED_PAGES.some(([p]) => p === panel)) {
          const glued = await exec(`return [...document.querySelectorAll('.legal-par')].filter((p) => p.offsetParent !== null)
            .filter((p) => { const s = p.querySelector('strong'); return s && /:$/.test(s.textContent)
              && p.textContent.length > s.textContent.length && !p.textContent.slice(s.textContent.length).startsWith(' ') })
            .map((p) => p.textContent.slice(0, 40))`)
          for (const g of glued) found.push(`${size} ${panel}: lead and text run together: ${g}`)
        }
      }

      // The share dialog: labels on one line beside their fields, the check box inside.
      await show('home')
      await click('[data-test="smb-open"]')
      await waitFor(() => exec(`return !!document.querySelector('.el-dialog [data-test="smb-form"]') && document.querySelector('.el-dialog').offsetParent !== null`), LONG)
      await pause(300)
      const dialogProblems = await exec(PROBE, [['[data-test="smb-form"] .el-form-item__label'], ['[data-test="smb-form"] .el-form-item__label'],
        ['[data-test="smb-form"] .el-input', '[data-test="smb-form"] .el-checkbox__label']])
      for (const p of dialogProblems) found.push(`${size} share dialog: ${p}`)
      const [dialog] = await rects('.el-dialog')
      const [box] = await rects('[data-test="smb-form"] .el-checkbox__label')
      if (box[2] > dialog[2] || box[0] < dialog[0]) found.push(`${size} share dialog: check box text ${box} outside the dialog ${dialog}`)
      await shot(`${size}-share-dialog`)

      // A failing connection gives an error notification, which leaves the window buttons free.
      await exec(`for (const [sel, v] of [['smb-server', 'nas'], ['smb-share', 'photos']]) {
        const e = document.querySelector('[data-test="' + sel + '"]')
        const i = e.matches('input') ? e : e.querySelector('input')
        i.value = v
        i.dispatchEvent(new Event('input'))
      }`)
      await click('[data-test="smb-connect"]')
      await waitFor(() => exec(`return document.querySelectorAll('.el-notification').length > 0`), LONG)
      await pause(500)
      const notes = await rects('.el-notification')
      const buttons = await rects(WINDOW_BUTTONS)
      assert.equal(buttons.length, 3)
      for (const n of notes) for (const b of buttons) if (overlaps(n, b)) found.push(`${size}: notification ${n} covers a window button ${b}`)
      await shot(`${size}-notification`)
      await closeNotes()
      await click('[data-test="smb-cancel"]')
      await waitFor(() => exec(`return ![...document.querySelectorAll('.el-dialog')].some((d) => d.offsetParent !== null)`), LONG)
    }
    assert.deepEqual(found, [], `${found.length} layout faults:\n${found.join('\n')}`)
  })
}
