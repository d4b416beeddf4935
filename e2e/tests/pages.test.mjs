// The common pages in the real window against the real back end: work and output folders
// through the native folder dialog, the log retention across a restart, the activity log
// browsed by day, copied, saved through the native save dialog and deleted by day, the
// information pages with their confetti, and the language and theme switches.
// Native dialogs are answered through test_dialog_answer, queued before the click that opens one.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { after, test } from 'node:test'

import { PNG } from 'pngjs'

import { clickDropdownItem, ELEMENT, home, invoke, screenshot, startApp, waitFor } from './harness.mjs'

const LONG = 20000

let app
after(async () => { if (app) await app.stop() })

const exec = (script, args = []) => app.client.executeScript(script, args)
const call = async (cmd, args) => {
  const r = await invoke(app.client, cmd, args)
  assert.ok(r.ok, `${cmd}: ${r.error}`)
  return r.value
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms))
// The window's picture trails the page by a frame or two: let the last change reach it.
async function shot(name) {
  await pause(500)
  return screenshot(app.client, name)
}

// A real pointer click through the driver (it gives the page a user gesture, which the
// clipboard asks for) on the element `script` returns, retried while that element is not
// there yet or not yet interactable (a page moving in).
async function clickWhere(script, args = []) {
  await waitFor(async () => {
    const el = await exec(`const e = (() => { ${script} })(); if (e) e.scrollIntoView({ block: 'center' }); return e;`, args)
    if (!el) return false
    await app.client.elementClick(el[ELEMENT])
    return true
  }, LONG)
}
const visibleScript = `return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null
  && (arguments[1] === null || e.textContent.trim() === arguments[1])) || null`
const click = (sel, text = null) => clickWhere(visibleScript, [sel, text])
const visibleText = (sel) => exec(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.offsetParent !== null);
  return e ? e.textContent.trim() : null`, [sel])
const count = (sel) => exec('return [...document.querySelectorAll(arguments[0])].filter((e) => e.offsetParent !== null).length', [sel])

// The notifications on screen as "title|message".
const notes = () => exec(`return [...document.querySelectorAll('.el-notification')].map((n) =>
  (n.querySelector('.el-notification__title')?.textContent.trim() ?? '') + '|' +
  (n.querySelector('.el-notification__content')?.textContent.trim() ?? ''))`)
async function waitForNote(text) {
  return waitFor(async () => (await notes()).find((n) => n.includes(text)), LONG)
}
async function closeNotes() {
  await exec(`document.querySelectorAll('.el-notification .el-notification__closeBtn').forEach((b) => b.click())`)
  await waitFor(async () => (await notes()).length === 0, LONG)
}

async function goTo(panel) {
  await click(`.menu-item[data-panel="${panel}"]`)
  await waitFor(() => exec('return document.querySelector(".menu-item.active")?.dataset.panel === arguments[0]', [panel]), LONG)
}

async function launch() {
  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
  await exec(`window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`)
  // The first start asks for a rating; later starts of this run must not.
  const prompt = 'const d = document.querySelector(".el-dialog"); return !!d && d.offsetParent !== null'
  if (await waitFor(() => exec(prompt), 3000).catch(() => false)) {
    await exec(`document.querySelector('.el-dialog__headerbtn').click()`)
    await waitFor(async () => !(await exec(prompt)), LONG)
  }
  await exec(`localStorage.setItem('orvanta-rate-last', String(Date.now()))`)
}

async function relaunch() {
  await app.stop()
  app = null
  await launch()
}

// Picks an option of an el-select by its label (the options live in a popper on the body).
async function choose(selectTest, label) {
  await click(`[data-test="${selectTest}"] .el-select__wrapper`)
  await clickDropdownItem(app.client, label, LONG)
  await waitFor(async () => (await visibleText(`[data-test="${selectTest}"] .el-select__placeholder`)) === label, LONG)
}

// Local calendar date, `daysAgo` days before today, as the log names its days.
function localDate(daysAgo = 0) {
  const d = new Date()
  d.setDate(d.getDate() - daysAgo)
  const p = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
}

// An entry file as the log store writes it, for a day other than today.
function plantEntry(logDir, date, action, size) {
  const id = crypto.randomUUID()
  const entry = { id, timestamp: `${date} 09:30:00.250`, action, size }
  const file = path.join(logDir, `${date}-${id}.json`)
  fs.writeFileSync(file, JSON.stringify(entry))
  return file
}

const work = path.join(home, 'photos')
const folderA = path.join(work, '旅行 2024')
const folderB = path.join(work, 'family')
const outFolder = path.join(home, 'sorted')

test('the home page adds work folders and an output folder through the folder dialog', async () => {
  for (const dir of [folderA, folderB, outFolder]) fs.mkdirSync(dir, { recursive: true })
  fs.writeFileSync(path.join(folderA, 'a.jpg'), 'x')
  fs.writeFileSync(path.join(folderB, 'b.txt'), 'y')
  fs.utimesSync(path.join(folderA, 'a.jpg'), new Date('2020-01-01T00:00:00Z'), new Date('2020-01-01T00:00:00Z'))
  await launch()
  await waitFor(async () => (await count('[data-test="work-empty"]')) === 1, LONG)

  // A cancelled dialog adds nothing.
  await call('test_dialog_answer', {})
  await click('[data-test="add-work"]')
  await pause(500)
  assert.equal(await count('[data-test="work-dir"]'), 0)
  assert.equal(await count('[data-test="work-empty"]'), 1)

  // Several folders at once; one given twice is listed once.
  await call('test_dialog_answer', { paths: [folderA, folderB, folderA] })
  await click('[data-test="add-work"]')
  await waitFor(async () => (await count('[data-test="work-dir"]')) === 2, LONG)
  const rows = await exec(`return [...document.querySelectorAll('[data-test="work-dir"]')].map((r) =>
    [r.querySelector('.dir-name').textContent.trim(), r.querySelector('.dir-path').textContent.trim()])`)
  assert.deepEqual(rows, [['旅行 2024', folderA], ['family', folderB]])
  // Adding the same folder again changes nothing.
  await call('test_dialog_answer', { path: folderB })
  await click('[data-test="add-work"]')
  await pause(500)
  assert.equal(await count('[data-test="work-dir"]'), 2)

  // The statistics of both folders: two files, two folders, two bytes.
  await waitFor(async () => (await count('.right-sidebar-body .stat-row')) === 5, LONG)
  const stats = await exec(`return [...document.querySelectorAll('.right-sidebar-body .stat-row')].map((r) =>
    [...r.children].map((c) => c.textContent.trim()))`)
  assert.deepEqual(stats.slice(0, 2).map((r) => r[1]), ['2', '2'])
  assert.deepEqual(stats.slice(3).map((r) => r[1]), ['a.jpg', 'b.txt'])  // oldest, newest
  await shot('page-home-stats')

  // The output folder.
  await call('test_dialog_answer', { path: outFolder })
  await click('[data-test="choose-output"]')
  await waitFor(async () => (await visibleText('[data-test="output-dir"] .dir-path')) === outFolder, LONG)
  assert.equal(await visibleText('[data-test="output-dir"] .dir-name'), 'sorted')
  // Both are kept for the next start.
  await waitFor(() => exec(`return localStorage.getItem('orvanta-output-dir') === arguments[0]`, [JSON.stringify(outFolder)]), LONG)
  assert.deepEqual(JSON.parse(await exec(`return localStorage.getItem('orvanta-work-dirs')`)).map((d) => d.path), [folderA, folderB])
  await shot('page-home')
  await closeNotes()
  assert.deepEqual(await exec('return window.__violations'), [])
})

let logDir
let oldFile
let recentFile

test('settings: the log retention survives a restart, the theme and the language switch', async () => {
  logDir = (await call('get_app_settings')).log_dir
  assert.ok(path.isAbsolute(logDir), logDir)
  oldFile = plantEntry(logDir, localDate(20), 'e2e old entry', 10)
  recentFile = plantEntry(logDir, localDate(2), 'e2e 两天前的记录', 1024)

  await goTo('settings')
  await waitFor(async () => (await visibleText('[data-test="retention"] .el-select__placeholder')) === '30 天', LONG)
  // The version comes from the window, asked when the page is shown.
  await waitFor(async () => (await visibleText('[data-test="version"]')) !== null, LONG)
  assert.equal(await visibleText('[data-test="version"]'), 'v1.0.0')
  await choose('retention', '7 天')
  await waitForNote('日志保留天数已更新，过期日志已清理')
  assert.equal((await call('get_app_settings')).log_retention_days, 7)
  // Entries older than the new retention are gone; younger ones stay.
  assert.equal(fs.existsSync(oldFile), false)
  assert.equal(fs.existsSync(recentFile), true)
  await closeNotes()

  // Theme: the switch changes the page at once.
  assert.notEqual(await exec('return document.documentElement.dataset.theme'), 'dark')
  await click('[data-test="theme"]')
  await waitFor(() => exec('return document.documentElement.dataset.theme === "dark"'), LONG)
  // Language: menu, page and widget texts follow.
  await choose('language', 'English')
  await waitFor(() => exec('return document.documentElement.lang === "en"'), LONG)
  assert.equal(await visibleText('[data-panel="file-organize"]'), 'File Organizer')
  assert.equal(await visibleText('[data-test="retention"] .el-select__placeholder'), '7 days')
  await shot('page-settings-dark-en')

  await relaunch()
  assert.equal(await exec('return document.documentElement.lang'), 'en')
  assert.equal(await exec('return document.documentElement.dataset.theme'), 'dark')
  await goTo('settings')
  await waitFor(async () => (await visibleText('[data-test="retention"] .el-select__placeholder')) === '7 days', LONG)
  assert.equal((await call('get_app_settings')).log_retention_days, 7)
  // The folders chosen before are still there.
  await goTo('home')
  await waitFor(async () => (await count('[data-test="work-dir"]')) === 2, LONG)
  assert.equal(await visibleText('[data-test="output-dir"] .dir-path'), outFolder)
  await shot('page-home-dark-en')

  // And back to light and Chinese.
  await goTo('settings')
  await click('[data-test="theme"]')
  await waitFor(() => exec('return document.documentElement.dataset.theme === "light"'), LONG)
  await choose('language', '简体中文')
  await waitFor(() => exec('return document.documentElement.lang === "zh-CN"'), LONG)
  assert.equal(await visibleText('[data-panel="file-organize"]'), '文件整理')
  await shot('page-settings')
  await closeNotes()
  assert.deepEqual(await exec('return window.__violations'), [])
})

const clipboard = () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 })

test('the activity log: days, a day\'s entries, copy, save and delete by day', async () => {
  const today = localDate(0)
  const recent = localDate(2)
  const action = 'e2e 记录 "quoted" <b>not markup</b>\n第二行'
  await call('write_event', { action, size: 1536 })

  await goTo('log-view')
  await waitFor(async () => (await count('[data-test="log-day"]')) === 2, LONG)
  const days = await exec(`return [...document.querySelectorAll('[data-test="log-day"]')].map((r) =>
    [...r.querySelectorAll('span')].slice(0, 3).map((s) => s.textContent.trim()))`)
  assert.deepEqual(days.map((d) => d[0]), [today, recent])
  const summary = await call('query_daily_summary')
  assert.deepEqual(days.map((d) => Number(d[1])), summary.map((r) => r[1]))
  assert.equal(days[1][1], '1')
  assert.match(days[1][2], /^\d+ B$/)
  await shot('page-log-view')

  // The older day.
  await clickWhere(`return [...document.querySelectorAll('[data-test="log-day"]')]
    .find((r) => r.querySelector('.date').textContent.trim() === arguments[0])?.querySelector('[data-test="view"]') || null`, [recent])
  await waitFor(async () => (await visibleText('.log-detail [data-test="title"]')) === `${recent} (1 条记录)`, LONG)
  assert.equal(await visibleText('.log-detail [data-test="text"]'), `[${recent} 09:30:00.250] (1.00 KB) e2e 两天前的记录`)

  // Today, seen through the menu entry of the log again.
  await goTo('log-view')
  await clickWhere(`return [...document.querySelectorAll('[data-test="log-day"]')]
    .find((r) => r.querySelector('.date').textContent.trim() === arguments[0])?.querySelector('[data-test="view"]') || null`, [today])
  const todayCount = days[0][1]
  await waitFor(async () => (await visibleText('.log-detail [data-test="title"]'))?.startsWith(`${today} (`), LONG)
  const text = await exec(`return document.querySelector('.log-detail [data-test="text"]').textContent`)
  const entries = text.split('\n\n[')
  assert.ok(entries.length >= Number(todayCount), `${entries.length} < ${todayCount}`)
  assert.match(text, new RegExp(`^\\[${today} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] `))
  assert.ok(text.includes(`] (1.50 KB) ${action}`), text)
  assert.ok(text.includes('添加待整理文件夹: 旅行 2024'), text)  // the home page's own entries
  assert.ok(!text.endsWith('\n'))
  await shot('page-log-detail')

  // Copy: the whole text reaches the desktop's clipboard.
  await click('.log-detail [data-test="copy"]')
  await waitForNote('全部日志已复制')
  const clip = await waitFor(() => { const r = clipboard(); return r.status === 0 && r.stdout }, LONG)
  assert.equal(clip, text)
  await closeNotes()

  // Save: the native save dialog gives the place; the file holds the text.
  const saved = path.join(home, 'saved', `orvanta-log-${today}.txt`)
  fs.mkdirSync(path.dirname(saved), { recursive: true })
  fs.writeFileSync(saved, 'an older file that the dialog agreed to replace')
  await call('test_dialog_answer', { path: saved })
  await click('.log-detail [data-test="save"]')
  await waitFor(() => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === text, LONG)
  // A cancelled save dialog writes nothing.
  await call('test_dialog_answer', {})
  await click('.log-detail [data-test="save"]')
  await pause(1000)
  assert.deepEqual(fs.readdirSync(path.dirname(saved)), [path.basename(saved)])

  // Delete a day: a dismissed confirmation keeps it, a confirmed one removes its files.
  await goTo('log-view')
  await waitFor(async () => (await count('[data-test="log-day"]')) === 2, LONG)
  const deleteButton = `return [...document.querySelectorAll('[data-test="log-day"]')]
    .find((r) => r.querySelector('.date').textContent.trim() === arguments[0])?.querySelector('[data-test="delete"]') || null`
  await clickWhere(deleteButton, [recent])
  await waitFor(() => visibleText('.el-message-box__message'), LONG)
  await shot('page-log-view-confirm')
  await click('.el-message-box__btns .el-button', '取消')
  await waitFor(async () => (await count('.el-message-box')) === 0, LONG)
  assert.equal(await count('[data-test="log-day"]'), 2)
  assert.equal(fs.existsSync(recentFile), true)

  await clickWhere(deleteButton, [recent])
  await waitFor(() => visibleText('.el-message-box__message'), LONG)
  await click('.el-message-box__btns .el-button', '确定')
  await waitForNote('日志已删除')
  await waitFor(async () => (await count('[data-test="log-day"]')) === 1, LONG)
  assert.equal(fs.existsSync(recentFile), false)
  assert.deepEqual((await call('query_daily_summary')).map((r) => r[0]), [today])
  assert.deepEqual(await call('query_logs_by_date', { date: recent }), [])
  await closeNotes()
  assert.deepEqual(await exec('return window.__violations'), [])
})

// The confetti canvas the library lays over the window: the count of painted pixels, or
// null while there is none.
const confettiPixels = () => exec(`
  const c = [...document.querySelectorAll('body > canvas')].find((e) => e.style.pointerEvents === 'none' && e.style.position === 'fixed');
  if (!c || c.width === 0 || c.height === 0) return null;
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted++;
  return painted;`)

// Pixels that differ clearly between two pictures of the window.
function changedPixels(a, b) {
  const [x, y] = [PNG.sync.read(a), PNG.sync.read(b)]
  assert.deepEqual([x.width, x.height], [y.width, y.height])
  let changed = 0
  for (let i = 0; i < x.data.length; i += 4) {
    const d = Math.max(...[0, 1, 2].map((c) => Math.abs(x.data[i + c] - y.data[i + c])))
    if (d > 32) changed++
  }
  return changed
}

test('the information pages show their texts and draw their confetti on first display', async () => {
  const pages = [
    ['to-about', 'about'],
    ['to-privacy', 'privacy-policy'],
    ['to-license', 'license-agreement'],
  ]
  const open = async (link) => {
    await goTo('settings')
    await click(`[data-test="${link}"]`)
    await waitFor(async () => (await visibleText('.legal-title'))?.length > 0, LONG)
  }
  const withConfetti = {}
  for (const [link, panel] of pages) {
    // The previous page's confetti has finished, so what is drawn now is this page's.
    await waitFor(async () => (await confettiPixels()) === null, 40000)
    await open(link)
    const painted = await waitFor(async () => { const n = await confettiPixels(); return n > 50 && n }, LONG)
    assert.ok(painted > 50, `${panel}: ${painted}`)
    withConfetti[panel] = await screenshot(app.client, `page-${panel}`)
    const texts = [await count('.legal-heading'), await count('.legal-par')]
    assert.ok(texts[0] >= 2 && texts[1] >= 3, `${panel}: ${texts}`)
  }
  // Shown again, a page does not replay it; the picture without it differs from the one with it.
  await waitFor(async () => (await confettiPixels()) === null, 40000)
  for (const [link, panel] of pages) {
    await open(link)
    await pause(800)
    assert.equal(await confettiPixels(), null, `${panel} replayed its confetti`)
    const plain = await screenshot(app.client, `page-${panel}-again`)
    const changed = changedPixels(withConfetti[panel], plain)
    assert.ok(changed > 200, `${panel}: ${changed} pixels`)
  }
  assert.deepEqual(await exec('return window.__violations'), [])
})
