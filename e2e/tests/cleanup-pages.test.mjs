// The duplicate-clean and cleanup pages driven as a person drives them, in the real window
// against the real back end, on generated folders: exact copies, same-size decoys and alike
// photos; blurred, small and screenshot-shaped images. What the pages did is checked on disk
// (the work folders, the trash under the run's own XDG_DATA_HOME, the output folder) and in the
// activity log. Screenshots of both pages in the three languages and both themes go to the
// test output.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { activityLog, appEnv, missingCommands, screenshot as saveScreenshot, startApp, waitFor, waitForNotices } from './harness.mjs'
import { SAMPLES } from './samples.mjs'

const screenshot = (client, name) => saveScreenshot(client, `cleanup-${name}`)
const LONG = 60000
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-cleanup-'))
const trashFiles = path.join(appEnv.XDG_DATA_HOME, 'Trash', 'files')
const trashInfo = path.join(appEnv.XDG_DATA_HOME, 'Trash', 'info')

const vips = (...args) => execFileSync('vips', args.map(String), { stdio: ['ignore', 'ignore', 'pipe'] })
// A grey noise image: sharp everywhere, and large as PNG (noise does not compress).
function noise(file, width, height, blur = 0) {
  const raw = path.join(root, `noise-${width}x${height}.v`)
  if (!fs.existsSync(raw)) {
    vips('gaussnoise', path.join(root, 'g.v'), width, height, '--mean', 128, '--sigma', 60)
    vips('cast', path.join(root, 'g.v'), raw, 'uchar')
  }
  if (blur > 0) vips('gaussblur', raw, file, blur)
  else vips('copy', raw, file)
}
const bytes = (n, seed) => {
  const out = Buffer.alloc(n)
  let x = seed
  for (let i = 0; i < n; i++) { x = (x * 1103515245 + 12345) >>> 0; out[i] = x >>> 24 }
  return out
}
const setTime = (file, year) => { const t = new Date(`${year}-03-01T10:00:00Z`); fs.utimesSync(file, t, t) }

// Three copies of a report (the oldest is kept), two files of one size but different content,
// three alike photos (the sharpest is kept: the others are blurred or darker), another photo,
// and a text file.
const report = bytes(64 * 1024, 7)
function makeDupTree(dir) {
  for (const d of ['docs', 'backup/old', 'photos']) fs.mkdirSync(path.join(dir, d), { recursive: true })
  const copies = [['docs/report.pdf', 2020], ['backup/report.pdf', 2021], ['backup/old/report (1).pdf', 2022]]
  for (const [name, year] of copies) {
    fs.writeFileSync(path.join(dir, name), report)
    setTime(path.join(dir, name), year)
  }
  fs.writeFileSync(path.join(dir, 'docs/decoy-a.bin'), bytes(40000, 1))
  fs.writeFileSync(path.join(dir, 'backup/decoy-b.bin'), bytes(40000, 2))
  const beach = path.join(dir, 'photos/beach.jpg')
  fs.copyFileSync(path.join(SAMPLES, 'sample1.jpg'), beach)
  vips('gaussblur', beach, path.join(dir, 'photos/beach-soft.jpg'), 2)
  vips('linear', beach, path.join(dir, 'photos/beach-dim.jpg'), 0.9, 0)
  fs.copyFileSync(path.join(SAMPLES, 'samples/2006-11-11-19-17-56-sep-2006-11-11-19-17-56a.jpg'), path.join(dir, 'photos/other.jpg'))
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'notes')
  return dir
}
const reportCopies = (dir) => ['backup/report.pdf', 'backup/old/report (1).pdf'].map((p) => path.join(dir, p))

// A sharp 4:3 image (no hit), a blurred one, a small one and a screenshot-shaped PNG.
function makeLowQualityTree(dir) {
  fs.mkdirSync(dir, { recursive: true })
  noise(path.join(dir, 'sharp.png'), 1200, 900)
  noise(path.join(dir, 'blurred.jpg'), 1200, 900, 6)
  noise(path.join(dir, 'small.jpg'), 300, 200)
  noise(path.join(dir, 'screen.png'), 1920, 1080)
  return dir
}

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex')
const reportSha = crypto.createHash('sha256').update(report).digest('hex')
const reportKey = crypto.createHash('md5').update(report).digest('hex').slice(0, 16)
// The page's size text.
const fmt = (n) => (n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(2)} KB` : `${(n / 1048576).toFixed(2)} MB`)
const trashed = () => (fs.existsSync(trashFiles) ? fs.readdirSync(trashFiles).sort() : [])
const trashedFrom = () => (fs.existsSync(trashInfo) ? fs.readdirSync(trashInfo) : [])
  .map((f) => decodeURIComponent(/^Path=(.*)$/m.exec(fs.readFileSync(path.join(trashInfo, f), 'utf8'))[1])).sort()

let app
let c
const js = (script, args = []) => c.executeScript(script, args)
const text = (selector) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [selector])
const texts = (selector) => js('return JSON.stringify([...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim()))', [selector]).then(JSON.parse)
const exists = (selector) => js('return !!document.querySelector(arguments[0])', [selector])
const notifications = () => texts('.el-notification__content')
async function closeNotifications() {
  await js("document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())")
  await waitFor(async () => (await js("return document.querySelectorAll('.el-notification').length")) === 0)
}

// A real click on the first shown element that matches: WebDriver scrolls it into view and
// clicks its middle, as a pointer would.
async function press(selector) {
  const id = await waitFor(async () => {
    const els = await c.findElements('css selector', selector)
    for (const el of els) {
      const eid = Object.values(el)[0]
      if (await c.isElementDisplayed(eid)) return eid
    }
    return null
  }, LONG)
  await c.elementClick(id)
  await pause(150)
}
// Answers the confirmation box: checks its text and presses its confirm button.
async function confirmBox(expected) {
  await waitFor(() => js(`const b = document.querySelector('.el-message-box'); return !!b && b.offsetParent !== null`))
  assert.equal(await text('.el-message-box__message'), expected)
  await press('.el-message-box__btns .el-button--primary')
  await waitFor(async () => !(await js(`const b = document.querySelector('.el-message-box'); return !!b && b.offsetParent !== null`)))
}

// Puts folders, language and theme where the shell reads them, and starts the page again.
async function useSettings({ work, out = '', language = 'zh-CN', theme = 'light' }) {
  await js(`localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[0], name: arguments[0].split('/').pop() }]));
    localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[1]));
    localStorage.setItem('orvanta-settings', JSON.stringify({ language: arguments[2], theme: arguments[3], closeAction: 'exit' }));
    localStorage.setItem('orvanta-rate-last', String(Date.now()));
    window.__beforeReload = true;
    location.reload();`, [work, out, language, theme])
  await waitFor(() => js(`return !window.__beforeReload && document.documentElement.lang === arguments[0]
    && !!document.querySelector('[data-panel="cleanup"]')`, [language]), LONG)
  // The home page reads the folder statistics on start; whatever it tells is not ours.
  await pause(500)
  await closeNotifications()
}
async function openPanel(key, title) {
  await press(`.menu-item[data-panel="${key}"]`)
  await waitFor(async () => (await text(`.${key === 'cleanup' ? 'lq' : 'dup'}-page h2`)) === title, LONG)
}
async function finished(stop) {
  await waitFor(async () => !(await exists(stop)), LONG)
  await waitFor(async () => (await notifications()).length > 0)
  await pause(400) // the notification slides in
}

const groupTitles = () => texts('[data-test="group"] [data-test="group-title"]')
const groupFiles = () => js(`return JSON.stringify([...document.querySelectorAll('[data-test="group"]')].map((g) =>
  [...g.querySelectorAll('[data-test="file"]')].map((r) => [r.dataset.path, !!r.querySelector('[data-test="keep"]'),
    r.querySelector('input[type=checkbox]').checked])))`).then(JSON.parse)
const cards = () => js(`return JSON.stringify([...document.querySelectorAll('[data-test="result"] [data-test="card"]')].map((e) =>
  [e.dataset.path.split('/').pop(), e.querySelector('[data-test="reason"]').textContent,
    !!e.querySelector('[data-test="variance"]')]).sort())`).then(JSON.parse)

const needed = ['find_duplicates_async', 'clean_duplicates', 'move_files_batch', 'scan_low_quality_images_async',
  'delete_low_quality_images_async', 'get_thumbnails_batch', 'write_event', 'query_logs_by_date']
let missing = new Set()

before(async () => {
  app = await startApp()
  c = app.client
  await waitFor(() => js('return !!document.querySelector(\'[data-panel="cleanup"]\')'), 20000)
  missing = new Set(await missingCommands(c, needed))
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

// A test fails at once, naming them, when commands it drives are not in this application.
const pageTest = (name, commands, fn) => test(name, async (t) => {
  const absent = [...commands, 'get_thumbnails_batch', 'write_event', 'query_logs_by_date'].filter((cmd) => missing.has(cmd))
  if (absent.length) assert.fail(`not in this application: ${absent.join(', ')}`)
  await fn(t)
})
const DUP = ['find_duplicates_async', 'clean_duplicates']
const LQ = ['scan_low_quality_images_async', 'delete_low_quality_images_async']

pageTest('duplicates: each detect mode finds what it should and preselects the copies not kept', DUP, async () => {
  const work = makeDupTree(path.join(root, 'modes'))
  await useSettings({ work })
  await openPanel('duplicate-clean', '重复文件清理')
  await screenshot(c, 'dup-before')
  const photoSize = (n) => fs.statSync(path.join(work, 'photos', n)).size
  const cases = [
    // mode, group titles, duplicates found, wasted bytes
    ['md5', [`MD5: ${reportKey}`], 2, 2 * report.length],
    ['size', ['MD5: size_65536', 'MD5: size_40000'], 3, 2 * report.length + 40000],
    ['both', [`MD5: ${reportKey}`], 2, 2 * report.length],
    ['similar', ['相似照片组'], 2, photoSize('beach-soft.jpg') + photoSize('beach-dim.jpg')],
  ]
  for (const [mode, titles, found, wasted] of cases) {
    await press(`[data-test="mode-${mode}"]`)
    await press('[data-test="start"]')
    await finished('[data-test="stop-scan"]')
    assert.deepEqual(await groupTitles(), titles, mode)
    assert.equal(await text('[data-test="stats"]'), `共扫描 10 个文件，发现 ${found} 个重复，浪费空间 ${fmt(wasted)}`)
    assert.deepEqual(await notifications(), [`发现 ${found} 个重复文件，浪费空间 ${fmt(wasted)}`])
    const files = await groupFiles()
    if (mode === 'similar') {
      // the sharp original is kept; the blurred and the darker copies are picked
      assert.deepEqual(files, [[
        [path.join(work, 'photos/beach-dim.jpg'), false, true],
        [path.join(work, 'photos/beach-soft.jpg'), false, true],
        [path.join(work, 'photos/beach.jpg'), true, false],
      ]])
      assert.equal(await text('[data-test="keep"]'), '保留（最清晰）')
      // the thumbnails of the group arrive
      await waitFor(() => js(`return document.querySelectorAll('[data-test="group"] img.dup-thumb').length === 3`), LONG)
    } else {
      // the oldest copy is kept; the others are picked unless equal sizes alone made the group
      const picked = mode !== 'size'
      const expected = [[path.join(work, 'docs/report.pdf'), true, false], ...reportCopies(work).map((p) => [p, false, picked])]
      assert.deepEqual(files[0].sort(), expected.sort(), mode)
      if (mode === 'size') assert.deepEqual(files[1].map(([, , on]) => on), [false, false])
      assert.equal(await exists('[data-test="selected-count"]'), picked)
    }
    await screenshot(c, `dup-mode-${mode}`)
    await closeNotifications()
  }
  const log = await activityLog(c)
  assert.ok(log.includes(`重复文件扫描：共 1 个目录\n  - ${work}\n  检测模式: 相似图片(dHash)`), log.join('\n---\n'))
  assert.ok(log.includes(`开始重复文件扫描\n参数:\n  检测模式: 文件大小\n  处理方式: 移至回收站\n  扫描目录: ${work}`))
  assert.ok(log.includes('扫描完成: 发现 2 组重复...'))
})

pageTest('duplicates: to the trash and deleted for good', DUP, async () => {
  const work = makeDupTree(path.join(root, 'remove'))
  const before = trashed()
  await useSettings({ work })
  await openPanel('duplicate-clean', '重复文件清理')

  // trash (the default), from the toolbar
  await press('[data-test="start"]')
  await finished('[data-test="stop-scan"]')
  await closeNotifications()
  assert.equal(await text('[data-test="selected-count"]'), '已选择 2 个文件')
  await press('[data-test="clean-selected"]')
  await confirmBox('移至回收站选中的 2 个文件？')
  await finished('[data-test="stop-clean"]')
  assert.deepEqual(await notifications(), ['已清理 2 个文件'])
  assert.equal(await text('[data-test="no-duplicates"]'), '没有发现重复文件')
  assert.equal(await text('[data-test="stats"]'), '共扫描 10 个文件，发现 0 个重复，浪费空间 0 B')
  await screenshot(c, 'dup-trashed')
  for (const p of reportCopies(work)) assert.equal(fs.existsSync(p), false, p)
  assert.equal(sha(path.join(work, 'docs/report.pdf')), reportSha)
  assert.deepEqual(trashed().filter((f) => !before.includes(f)).sort(), ['report (1).pdf', 'report.pdf'])
  assert.deepEqual(trashedFrom().filter((p) => p.startsWith(work)), reportCopies(work).sort())
  await closeNotifications()

  // deleted for good, by the group's own button
  for (const p of reportCopies(work)) fs.writeFileSync(p, report)
  const trashNow = trashed()
  await press('[data-test="handle-delete"]')
  await press('[data-test="start"]')
  await finished('[data-test="stop-scan"]')
  await closeNotifications()
  await press('[data-test="group"] [data-test="clean-group"]')
  await confirmBox('彻底删除 2 个重复文件（共 128.00 KB）？')
  await finished('[data-test="stop-clean"]')
  assert.deepEqual(await notifications(), ['已清理 2 个文件'])
  for (const p of reportCopies(work)) assert.equal(fs.existsSync(p), false, p)
  assert.deepEqual(trashed(), trashNow)
  assert.ok(fs.existsSync(path.join(work, 'docs/report.pdf')))
  await closeNotifications()

  const log = await activityLog(c)
  assert.ok(log.some((a) => a.startsWith(`清理重复文件: ${path.join(work, 'backup')} (共2个文件)（全部成功）`)), log.join('\n---\n'))
  assert.ok(log.some((a) => a.includes(`[成功] ${reportCopies(work)[1]}`)))
  await closeNotifications()
})

pageTest('duplicates: moved into the output folder, after the warning without one', [...DUP, 'move_files_batch'], async () => {
  const work = makeDupTree(path.join(root, 'move'))
  const out = path.join(root, 'moved')
  await useSettings({ work })
  await openPanel('duplicate-clean', '重复文件清理')
  await press('[data-test="handle-move"]')
  assert.equal(await text('[data-test="outdir-warning"]'), '请先在首页设置保存位置')
  await press('[data-test="start"]')
  await finished('[data-test="stop-scan"]')
  await closeNotifications()
  await press('[data-test="clean-selected"]')
  await confirmBox('移动选中的 2 个文件？')
  await waitFor(async () => (await notifications()).includes('请先在首页设置保存位置'))
  await screenshot(c, 'dup-move-without-folder')
  for (const p of reportCopies(work)) assert.ok(fs.existsSync(p), p)

  await useSettings({ work, out })
  await openPanel('duplicate-clean', '重复文件清理')
  await press('[data-test="handle-move"]')
  assert.equal(await exists('[data-test="outdir-warning"]'), false)
  await press('[data-test="start"]')
  await finished('[data-test="stop-scan"]')
  await closeNotifications()
  await press('[data-test="clean-selected"]')
  await confirmBox('移动选中的 2 个文件？')
  await finished('[data-test="stop-clean"]')
  assert.deepEqual(await notifications(), ['已移动 2 个文件'])
  for (const p of reportCopies(work)) assert.equal(fs.existsSync(p), false, p)
  assert.deepEqual(fs.readdirSync(out).sort(), ['report (1).pdf', 'report.pdf'])
  for (const f of fs.readdirSync(out)) assert.equal(sha(path.join(out, f)), reportSha)
  await screenshot(c, 'dup-moved')

  const log = await activityLog(c)
  assert.ok(log.some((a) => a.startsWith(`清理重复文件: ${path.join(work, 'backup')} (共2个文件)（全部成功）`)), log.join('\n---\n'))
  await closeNotifications()
})

pageTest('duplicates: a scan stopped half-way shows no result and is logged as cancelled', DUP, async () => {
  // Many hard links of one photo make a long similar-photo scan without filling the disk.
  const many = path.join(root, 'many')
  fs.mkdirSync(many)
  const first = path.join(many, 'p00000.jpg')
  fs.copyFileSync(path.join(SAMPLES, 'sample1.jpg'), first)
  for (let i = 1; i < 6000; i++) fs.linkSync(first, path.join(many, `p${String(i).padStart(5, '0')}.jpg`))
  await useSettings({ work: many })
  await openPanel('duplicate-clean', '重复文件清理')
  await press('[data-test="mode-similar"]')
  await press('[data-test="start"]')
  await waitFor(async () => Number((await text('[data-test="processed"]'))?.split(' ')[1]) > 0, LONG)
  await screenshot(c, 'dup-scanning')
  await press('[data-test="stop-scan"]')
  await waitForNotices(notifications, '正在停止扫描...', '扫描已取消', LONG)
  await pause(400)
  await screenshot(c, 'dup-scan-cancelled')
  assert.equal(await exists('[data-test="result"]'), false)
  assert.equal(fs.readdirSync(many).length, 6000)
  const log = await activityLog(c)
  assert.ok(log.includes(`已取消重复文件清理: ${many}（重复文件扫描 - 取消）`), log.join('\n---\n'))
  await closeNotifications()
})

pageTest('low quality: blurred, small and screenshot-shaped images found, two of them to the trash', LQ, async () => {
  const work = makeLowQualityTree(path.join(root, 'lq'))
  await useSettings({ work })
  await openPanel('cleanup', '低质图片清理')
  await press('[data-test="type-small"]')
  await press('[data-test="type-screenshot"]')
  assert.ok(await exists('[data-test="dimension-item"]'))
  await screenshot(c, 'lq-before')
  await press('[data-test="start"]')
  await finished('[data-test="stop"]')
  assert.deepEqual(await notifications(), ['发现 3 张低质图片'])
  assert.deepEqual(await cards(), [['blurred.jpg', '[blur]', true], ['screen.png', '[screenshot]', false], ['small.jpg', '[small]', false]])
  assert.equal(await text('[data-test="stats"]'), '发现 3 张低质图片（共扫描 4 张）')
  await waitFor(() => js(`return document.querySelectorAll('[data-test="result"] img.lq-thumb').length === 3`), LONG)
  await screenshot(c, 'lq-result')
  await closeNotifications()

  const before = trashed()
  await press(`[data-test="card"][data-path="${path.join(work, 'blurred.jpg')}"] .lq-preview`)
  await press(`[data-test="card"][data-path="${path.join(work, 'small.jpg')}"] .lq-preview`)
  await press('[data-test="delete"]')
  await confirmBox('删除选中的 2 张图片？')
  await finished('[data-test="stop"]')
  assert.deepEqual(await notifications(), ['已删除 2 张图片'])
  assert.deepEqual(await cards(), [['screen.png', '[screenshot]', false]])
  assert.equal(await text('[data-test="stats"]'), '发现 1 张低质图片（共扫描 4 张）')
  assert.deepEqual(fs.readdirSync(work).sort(), ['screen.png', 'sharp.png'])
  assert.deepEqual(trashed().filter((f) => !before.includes(f)).sort(), ['blurred.jpg', 'small.jpg'])
  await screenshot(c, 'lq-deleted')

  const log = await activityLog(c)
  assert.ok(log.includes(`扫描低质图片：共 1 个目录\n  - ${work}\n  检测类型: 模糊, 小尺寸, 截图`), log.join('\n---\n'))
  assert.ok(log.includes(`开始低质图片扫描\n参数:\n  检测类型: 模糊, 小尺寸, 截图\n  模糊阈值: 150\n  最小尺寸: 400\n  扫描目录: ${work}`))
  assert.ok(log.includes('扫描完成: 发现 3 张低质图片...'))
  assert.ok(log.some((a) => a.startsWith(`清理低质图片: ${work} (共2个文件)（全部成功）`)))
  await closeNotifications()
})

pageTest('low quality: hits show while the scan runs; a stop leaves no result', LQ, async () => {
  const COPIES = 1500
  const many = path.join(root, 'lq-many')
  fs.mkdirSync(many)
  // Copies, not hard links: the scan reports a file reached by two paths once.
  const first = path.join(many, 'b00000.jpg')
  noise(first, 800, 600, 6)
  for (let i = 1; i < COPIES; i++) fs.copyFileSync(first, path.join(many, `b${String(i).padStart(5, '0')}.jpg`))
  await useSettings({ work: many })
  await openPanel('cleanup', '低质图片清理')
  await press('[data-test="start"]')
  await waitFor(async () => Number(/\d+/.exec((await text('[data-test="live-count"]')) ?? '')?.[0]) > 3, LONG)
  await waitFor(() => js(`return document.querySelectorAll('[data-test="live"] [data-test="card"]').length > 3`))
  await screenshot(c, 'lq-live')
  await press('[data-test="stop"]')
  await waitForNotices(notifications, '正在停止操作...', '扫描操作已取消', LONG)
  await pause(400)
  for (const panel of ['live', 'result', 'nothing']) assert.equal(await exists(`[data-test="${panel}"]`), false, panel)
  await screenshot(c, 'lq-cancelled')
  assert.equal(fs.readdirSync(many).length, COPIES)
  const log = await activityLog(c)
  assert.ok(log.includes(`已取消低质图片清理: ${many}（低质图片扫描 - 取消）`), log.join('\n---\n'))
  await closeNotifications()
})

pageTest('both pages in the three languages and both themes', [...DUP, ...LQ], async () => {
  const dupWork = makeDupTree(path.join(root, 'shots'))
  const lqWork = makeLowQualityTree(path.join(root, 'shots-lq'))
  const titles = {
    'zh-CN': ['重复文件清理', '低质图片清理'],
    'zh-TW': ['重複檔案清理', '低質圖片清理'],
    en: ['Duplicate Cleaner', 'Low-Quality Image Cleanup'],
  }
  for (const language of Object.keys(titles)) {
    for (const theme of ['light', 'dark']) {
      await useSettings({ work: dupWork, language, theme })
      assert.equal(await js("return document.documentElement.getAttribute('data-theme')"), theme)
      await openPanel('duplicate-clean', titles[language][0])
      await press('[data-test="mode-similar"]')
      await press('[data-test="start"]')
      await finished('[data-test="stop-scan"]')
      await waitFor(() => js(`return document.querySelectorAll('[data-test="group"] img.dup-thumb').length === 3`), LONG)
      await closeNotifications()
      await screenshot(c, `dup-${language}-${theme}`)

      await useSettings({ work: lqWork, language, theme })
      await openPanel('cleanup', titles[language][1])
      await press('[data-test="type-small"]')
      await press('[data-test="type-screenshot"]')
      await press('[data-test="start"]')
      await finished('[data-test="stop"]')
      await waitFor(() => js(`return document.querySelectorAll('[data-test="result"] img.lq-thumb').length === 3`), LONG)
      await closeNotifications()
      await press(`[data-test="card"][data-path="${path.join(lqWork, 'screen.png')}"] .lq-preview`)
      await screenshot(c, `lq-${language}-${theme}`)
    }
  }

  // The smallest window, in the language of the longest texts: every button of a group card
  // stays inside its card, every image card inside the grid.
  const inside = (outer, inner) => js(`const boxes = [...document.querySelectorAll(arguments[0])].map((o) => [o.getBoundingClientRect(),
      [...o.querySelectorAll(arguments[1])].map((e) => e.getBoundingClientRect())])
    return boxes.length > 0 && boxes.every(([o, list]) => list.length > 0 && list.every((r) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5))`, [outer, inner])
  try {
    await c.setWindowRect(null, null, 900, 600)
    await useSettings({ work: dupWork, language: 'en' })
    await openPanel('duplicate-clean', titles.en[0])
    await press('[data-test="mode-md5"]')
    await press('[data-test="start"]')
    await finished('[data-test="stop-scan"]')
    await closeNotifications()
    assert.ok(await inside('[data-test="group"]', 'button, [data-test="group-title"], [data-test="file"]'))
    await js(`document.querySelector('[data-test="group"]').scrollIntoView({ block: 'end' })`)
    await screenshot(c, 'dup-en-900x600')
    await useSettings({ work: lqWork, language: 'en' })
    await openPanel('cleanup', titles.en[1])
    await press('[data-test="start"]')
    await finished('[data-test="stop"]')
    await closeNotifications()
    assert.ok(await inside('[data-test="result"] [data-test="grid"]', '[data-test="card"]'))
    await js(`document.querySelector('[data-test="card"]').scrollIntoView({ block: 'end' })`)
    await screenshot(c, 'lq-en-900x600')
  } finally {
    await c.setWindowRect(null, null, 1280, 800)
  }
})
