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

import { clickDropdownItem, ELEMENT, invoke, missingCommands, screenshot, startApp, waitFor, waitForNotices } from './harness.mjs'
import { BY_CAMERA, BY_DATE, SAMPLES, assertArrivedWhole, byName, makeWork, sums } from './samples.mjs'

const LONG = 20000
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-organize-pages-'))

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
async function chooseOption(page, selectTest, label) {
  await click(`${page} [data-test="${selectTest}"] .el-select__wrapper`)
  await clickDropdownItem(c, label, LONG)
  await waitFor(async () => (await visibleText(`${page} [data-test="${selectTest}"] .el-select__placeholder`)) === label, LONG)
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

// The notifications on screen, oldest first.
const notes = () => js(`return [...document.querySelectorAll('.el-notification__content')].map((e) => e.textContent.trim())`)

async function openPanel(key) {
  await click(`.menu-item[data-panel="${key}"]`)
  await waitFor(() => js(`if (document.querySelector('.menu-item.active')?.dataset.panel !== arguments[0]) return false
    const page = [...document.querySelector('.workspace-body').children].find((e) => e.offsetParent !== null)
    return !!page && page.innerText.trim().length > 0`, [key]), LONG)
}

// The back-end commands the runs need; a flow fails, naming them, while one is missing.
const needed = ['scan_directory', 'organize_files_async', 'batch_rename_async', 'get_thumbnails_batch', 'write_event', 'query_logs_by_date']
let missing = []

before(async () => {
  app = await startApp()
  c = app.client
  await waitFor(() => js('return !!document.querySelector(".menu-item")'), LONG)
  missing = await missingCommands(c, needed)
})
const flow = (name, fn) => test(name, async () => {
  if (missing.length) assert.fail(`not in this application: ${missing.join(', ')}`)
  await fn()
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

// Presses start, waits for the run to end and its notification, and gives the notification.
async function runToEnd(page, name) {
  await click(`${page} [data-test="start"]`)
  await waitFor(async () => !(await js('return !!document.querySelector(arguments[0])', [`${page} [data-test="stop"]`])), 120000)
  const note = await waitFor(async () => (await notes()).at(-1), LONG)
  await shot(name)
  return note
}

// The result rows as shown ("name→target").
const rows = (page, kind) => visibleTexts(`${page} [data-test="${kind}-row"]`)

// Every success row of the page shows the preview of its target exactly when the back end can
// make one of that file (asked here once more, directly), and its icon otherwise.
async function checkPreviews(page, out) {
  const targets = Object.keys(sums(out)).map((rel) => path.join(out, rel))
  const answer = await invoke(c, 'get_thumbnails_batch', { paths: targets })
  assert.equal(answer.ok, true, JSON.stringify(answer))
  const makeable = Object.keys(answer.value).map((p) => path.basename(p)).sort()
  assert.ok(makeable.length >= 2, makeable.join(', '))
  const shown = await waitFor(async () => {
    const list = await js(`return [...document.querySelectorAll(arguments[0])].map((r) => {
      const img = r.querySelector('img.lazy-thumb'); return [r.textContent.trim(), img ? img.src.slice(0, 23) : null] })`,
    [`${page} [data-test="success-row"]`])
    return list.filter(([, src]) => src).length >= makeable.length && list
  }, LONG)
  await pause(300) // no further preview comes in
  const withPreview = shown.filter(([, src]) => src)
  assert.deepEqual(withPreview.map(([text]) => path.basename(text.split('→')[1])).sort(), makeable)
  for (const [text, src] of withPreview) assert.equal(src, 'data:image/jpeg;base64,', text)
  const icons = await js('return document.querySelectorAll(arguments[0]).length', [`${page} [data-test="success-row"] .file-thumb-icon`])
  assert.equal(icons, shown.length - makeable.length)
}

// The activity log of today as the log page shows it, one text.
async function activityLog(name) {
  await openPanel('log-view')
  const today = await js(`const d = new Date(); const p = (n) => String(n).padStart(2, '0')
    return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate())`)
  await waitFor(() => js(`return [...document.querySelectorAll('[data-test="log-day"] .date')].some((e) => e.textContent.trim() === arguments[0])`, [today]), LONG)
  await waitFor(async () => {
    const el = await js(`return [...document.querySelectorAll('[data-test="log-day"]')]
      .find((r) => r.querySelector('.date').textContent.trim() === arguments[0])?.querySelector('[data-test="view"]') || null`, [today])
    if (!el) return false
    await c.elementClick(el[ELEMENT])
    return true
  }, LONG)
  await waitFor(async () => (await visibleText('.log-detail [data-test="title"]'))?.startsWith(today), LONG)
  await shot(name)
  return js(`return document.querySelector('.log-detail [data-test="text"]').textContent`)
}

flow('organise photo folders by type, year and month taken, then by camera, through the page', async () => {
  const work = makeWork(path.join(root, 'photos'))
  const out = path.join(root, 'by-date')
  const before = byName(sums(work))
  await configure({ work: [work], out })
  await openPanel('file-organize')
  const page = '.organize-page'
  await chooseOption(page, 'time-source', '拍摄日期')
  for (const tag of ['type', 'year', 'month']) await click(`${page} [data-test="tag-${tag}"]`)
  assert.equal(await visibleText(`${page} [data-test="preview"]`), '图片/2024/01')
  assert.equal(await runToEnd(page, 'file-organize-by-date'), '整理完成，共处理 5 个文件')

  assertArrivedWhole(out, BY_DATE, before)
  assert.deepEqual(sums(work), {})
  assert.equal(await visibleText(`${page} [data-test="stats"]`), '成功: 5 / 失败: 0')
  assert.deepEqual((await rows(page, 'success')).sort(), [
    'beijing.jpg→图片/2003/11/beijing.jpg', 'notes.txt→文档/2023/05/notes.txt', 'phone.jpg→图片/2014/09/phone.jpg',
    'samsung.jpg→图片/2004/01/samsung.jpg', 'scan.png→图片/2022/01/scan.png',
  ])
  // Previews of the photos at their new place, for each that the back end can make one of (the
  // PNG is only a signature); the others keep their icons.
  await checkPreviews(page, out)
  await shot('file-organize-by-date-previews')

  // The organised tree organised again, by camera: levels removed and added by clicks.
  const cameras = path.join(root, 'by-camera')
  await configure({ work: [out], out: cameras })
  await openPanel('file-organize')
  for (const tag of ['make', 'model', 'year']) await click(`${page} [data-test="tag-${tag}"]`)
  await click(`${page} [data-test="level"]:nth-child(3)`)
  assert.deepEqual(await visibleTexts(`${page} [data-test="level"]`), ['1相机品牌', '2相机型号'])
  assert.equal(await visibleText(`${page} [data-test="preview"]`), 'Canon/EOS_R5')
  assert.equal(await runToEnd(page, 'file-organize-by-camera'), '整理完成，共处理 5 个文件')
  assertArrivedWhole(cameras, BY_CAMERA, before)

  const log = await activityLog('file-organize-log')
  assert.ok(log.includes(`文件整理：共 1 个目录\n  - ${work}\n  目标目录: ${out}`), log)
  assert.ok(log.includes(`整理文件: ${work} (共5个文件)，保存到 ${out}（全部成功）\n用户设置参数：\n  时间数据来源: 拍摄日期\n  分类标签: 文件类型 > 年份 > 月份`), log)
  assert.ok(log.includes(`[成功] ${path.join(work, 'trip/phone.jpg')} → 图片/2014/09/phone.jpg [耗时=`), log)
  assert.ok(log.includes(`文件整理：共 1 个目录\n  - ${out}\n  目标目录: ${cameras}`), log)
  assert.ok(log.includes(`整理文件: ${out} (共5个文件)，保存到 ${cameras}（全部成功）\n用户设置参数：\n  时间数据来源: 修改时间\n  分类标签: 相机品牌 > 相机型号`), log)
})

flow('rename photo folders from a template through the page', async () => {
  const work = makeWork(path.join(root, 'to-rename'))
  const out = path.join(root, 'renamed')
  const before = sums(work)
  await configure({ work: [work], out })
  await openPanel('batch-rename')
  const page = '.rename-page'
  await chooseOption(page, 'time-source', '拍摄日期')
  for (const chip of ['tag-date', 'sep-underscore', 'tag-make', 'sep-underscore', 'tag-index']) await click(`${page} [data-test="${chip}"]`)
  // the start index raised to 7 with the input's own arrow
  for (let i = 0; i < 6; i++) await click(`${page} [data-test="start-index"] .el-input-number__increase`)
  await waitFor(async () => (await visibleText(`${page} [data-test="preview"]`)) === '20240115_Canon_007', LONG)
  assert.deepEqual(await visibleTexts(`${page} [data-test="part"]`), ['日期', '_', '相机品牌', '_', '序号'])
  assert.equal(await runToEnd(page, 'batch-rename-done'), '重命名完成，共处理 5 个文件，已移动到保存位置')

  // The names in the order the folder was listed, numbered from 7.
  const names = Object.keys(sums(out)).sort()
  const stems = names.map((n) => n.replace(/_\d{3}\./, '.'))
  assert.deepEqual(stems, ['20031123_NIKON CORPORATION.jpg', '20040111_Samsung Techwin.jpg', '20140901_Apple.jpg', '20220115_未知品牌.png', '20230515_.txt'])
  assert.deepEqual(names.map((n) => n.match(/_(\d{3})\./)[1]).sort(), ['007', '008', '009', '010', '011'])
  assert.deepEqual(Object.values(sums(out)).sort(), Object.values(before).sort())
  assert.deepEqual(sums(work), {})
  const shownRows = await rows(page, 'success')
  assert.equal(shownRows.length, 5)
  for (const r of shownRows) assert.ok(names.includes(r.split('→')[1]), r)
  assert.ok(shownRows.includes(`beijing.jpg→${names.find((n) => n.startsWith('20031123'))}`), shownRows.join('\n'))
  await checkPreviews(page, out)
  await shot('batch-rename-previews')

  const log = await activityLog('batch-rename-log')
  assert.ok(log.includes(`批量重命名：共 1 个目录\n  - ${work}`), log)
  assert.ok(log.includes(`批量重命名: ${work} (共5个文件)，保存到 ${out}（全部成功）\n用户设置参数：\n  时间数据来源: 拍摄日期\n  重命名模板: 日期_相机品牌_序号\n  起始序号: 7\n  源文件: 5 个\n  目标目录: ${out}`), log)
})

flow('a long organise and a long rename stopped half-way end as cancelled and leave every file whole', async () => {
  // Many copies of a small photo with its EXIF, each with a tail of its own (a file of its own
  // and a checksum of its own), make long runs without filling the disk.
  const many = path.join(root, 'many')
  const count = 12000
  fs.mkdirSync(many)
  const photo = fs.readFileSync(path.join(SAMPLES, 'samples/f1-exif.jpg'))
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(many, `IMG_${String(i).padStart(5, '0')}.jpg`), Buffer.concat([photo, Buffer.from(String(i))]))
  let expected = Object.values(sums(many)).sort()
  const all = (dir) => Object.values(sums(dir))

  const cases = [
    ['file-organize', '.organize-page', ['[data-test="tag-year"]'], '正在停止整理操作...', '整理操作已取消', (dir) => [`已取消文件整理: ${dir}（源目录: ${dir}）`]],
    // camera and place tags read each photo's EXIF and look its position up: a slower run
    ['batch-rename', '.rename-page', ['[data-test="tag-make"]', '[data-test="tag-place"]', '[data-test="sep-dash"]', '[data-test="tag-index"]'], '正在停止重命名操作...', '重命名操作已取消',
      (dir, n) => [`已取消批量重命名: ${path.join(dir, 'IMG_')}`, `（源文件数: ${n}）`]],
  ]
  // The organise leaves part of the folder in place; the rename works on what is left.
  const source = many
  for (const [panel, page, chips, stopping, cancelled, logLine] of cases) {
    const out = path.join(root, `stopped-${panel}`)
    const total = all(source).length
    await configure({ work: [source], out })
    await openPanel(panel)
    for (const chip of chips) await click(`${page} ${chip}`)
    await click(`${page} [data-test="start"]`)
    await waitFor(async () => {
      const p = await visibleText(`${page} [data-test="processed"]`)
      return p && Number(p.split(':')[1]) > 0
    }, 60000)
    await click(`${page} [data-test="stop"]`)
    await shot(`${panel}-stopping`)
    await waitForNotices(notes, stopping, cancelled, 60000)
    await shot(`${panel}-cancelled`)
    assert.equal(await js('return !!document.querySelector(arguments[0])', [`${page} [data-test="results"]`]), false)
    const moved = all(out).length
    assert.ok(moved > 0 && moved < total, `${panel}: ${moved} of ${total} moved`)
    // every file once, whole: moved or still in place
    const left = all(source)
    assert.deepEqual([...all(out), ...left].sort(), expected, panel)
    expected = left.sort()
    const log = await activityLog(`${panel}-cancelled-log`)
    for (const line of logLine(source, total)) assert.ok(log.includes(line), `${line}\n${log.slice(-2000)}`)
  }
})
