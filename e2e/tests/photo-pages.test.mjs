// The three photo tools driven through their pages in the real window, against the real back
// end, on a temporary folder of real sample photos; exiftool reads the copies back.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { activityLog, invoke, missingCommands, screenshot as saveScreenshot, startApp, waitFor, waitForNotices } from './harness.mjs'
import { SAMPLES } from './samples.mjs'

const screenshot = (client, name) => saveScreenshot(client, `photos-${name}`)

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-photos-'))
const photos = path.join(root, 'photos')
const outputs = path.join(root, 'out')

// The work folder: real camera JPEGs under dated and undated names, one in a subfolder, and a
// PNG that the pages must leave alone.
const named = {
  'IMG_20240115_143022.jpg': 'sample1.jpg',
  'IMG_20230615_093000.JPG': 'samples/has-lens-info.jpg',
  'trip/DSC_20221001_120000.jpeg': 'samples/f1-exif.jpg',
  'nodate.jpg': 'samples/f2-exif.jpg',
}
function makePhotos() {
  fs.mkdirSync(path.join(photos, 'trip'), { recursive: true })
  for (const [name, sample] of Object.entries(named)) fs.copyFileSync(path.join(SAMPLES, sample), path.join(photos, name))
  fs.writeFileSync(path.join(photos, 'notes.png'), Buffer.from('89504e470d0a1a0a', 'hex'))
}

function digest(dir) {
  const out = {}
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name)
      if (e.isDirectory()) walk(p)
      else out[path.relative(dir, p)] = [crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex'), fs.statSync(p).mtimeMs]
    }
  }
  walk(dir)
  return out
}

// exiftool's view of files: numbers as numbers, groups in the names.
function exif(files, ...tags) {
  const out = execFileSync('exiftool', ['-j', '-n', '-a', '-G1', ...tags.map((t) => `-${t}`), ...files], { encoding: 'utf8' })
  return JSON.parse(out)
}

const js = (c, script, args = []) => c.executeScript(script, args)
const click = (c, selector) => js(c, 'document.querySelector(arguments[0]).click()', [selector])
const text = (c, selector) => js(c, 'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [selector])
const lastNotification = (c) => js(c, `const n = [...document.querySelectorAll('.el-notification')].at(-1);
  return n ? n.querySelector('.el-notification__content').textContent.trim() : null`)
const notifications = (c) => js(c, `return JSON.stringify([...document.querySelectorAll('.el-notification__content')]
  .map((e) => e.textContent.trim()))`).then(JSON.parse)
async function closeNotifications(c) {
  await js(c, "document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())")
  await waitFor(async () => (await js(c, "return document.querySelectorAll('.el-notification').length")) === 0)
}

let app
let c
// Puts the work and output folders where the shell reads them, and starts the page again.
async function useFolders(work, out) {
  await js(c, `localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[0], name: 'photos' }]));
    localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[1]));
    localStorage.setItem('orvanta-rate-last', String(Date.now()));
    window.__beforeReload = true;
    location.reload();`, [work, out])
  await waitFor(() => js(c, 'return !window.__beforeReload && !!document.querySelector(\'[data-panel="fix-date"]\')'))
  // The home page reads the folder statistics on start; whatever it tells is not ours.
  await new Promise((r) => setTimeout(r, 500))
  await closeNotifications(c)
}
async function openPanel(key, title) {
  await click(c, `[data-panel="${key}"]`)
  await waitFor(async () => (await text(c, '.photo-page h2')) === title)
}
async function runToEnd(name) {
  await click(c, '[data-test="start"]')
  await waitFor(async () => !(await js(c, "return !!document.querySelector('[data-test=\"stop\"]')")), 60000)
  await waitFor(() => lastNotification(c))
  await new Promise((r) => setTimeout(r, 400)) // the notification slides in
  await screenshot(c, name)
}
const resultRows = () => js(c, `return JSON.stringify({
  ok: [...document.querySelectorAll('[data-test="success-row"]')].map((r) => r.textContent.trim()),
  failed: [...document.querySelectorAll('[data-test="failed-row"]')].map((r) => r.textContent.trim()) })`).then(JSON.parse)

// The back-end commands the pages need; until all of them are wired into the application the
// tests fail and say which are missing.
const needed = ['scan_directory', 'fix_date_taken_async', 'strip_exif_async', 'write_gps_async',
  'write_event', 'query_logs_by_date', 'query_location']
let missing = []

before(async () => {
  makePhotos()
  app = await startApp()
  c = app.client
  await waitFor(() => js(c, 'return !!document.querySelector(\'[data-panel="fix-date"]\')'), 20000)
  missing = await missingCommands(c, needed)
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

const photoTest = (name, fn) => test(name, async (t) => {
  if (missing.length) {
    assert.fail(`not in this application: ${missing.join(', ')}`)
  }
  await fn(t)
})

photoTest('fix date: from the file names, then one given time', async () => {
  const before = digest(photos)
  const out = path.join(outputs, 'fix-name')
  await useFolders(photos, out)
  await openPanel('fix-date', '修复拍摄时间')
  await screenshot(c, 'fix-date-before')
  await runToEnd('fix-date-from-names')
  assert.equal(await lastNotification(c), '修复完成，成功 3 个，失败 1 个')
  const rows = await resultRows()
  assert.deepEqual(rows.failed, ['nodate.jpg无法从文件名识别日期'])
  assert.equal(rows.ok.length, 3)
  const read = exif([path.join(out, 'IMG_20240115_143022.jpg'), path.join(out, 'IMG_20230615_093000.JPG'), path.join(out, 'DSC_20221001_120000.jpeg')],
    'DateTimeOriginal', 'CreateDate', 'Make')
  assert.deepEqual(read.map((r) => [r['ExifIFD:DateTimeOriginal'], r['ExifIFD:CreateDate']]), [
    ['2024:01:15 14:30:22', '2024:01:15 14:30:22'],
    ['2023:06:15 09:30:00', '2023:06:15 09:30:00'],
    ['2022:10:01 12:00:00', '2022:10:01 12:00:00'],
  ])
  assert.equal(read[0]['IFD0:Make'], 'NIKON CORPORATION')
  assert.ok(!fs.existsSync(path.join(out, 'nodate.jpg')))
  assert.ok(!fs.existsSync(path.join(out, 'notes.png')))

  // A given time, picked in the picker as a user types it.
  const given = path.join(outputs, 'fix-given')
  await useFolders(photos, given)
  await openPanel('fix-date', '修复拍摄时间')
  await click(c, '[data-test="source"] .el-select__wrapper')
  await waitFor(() => js(c, `const li = [...document.querySelectorAll('.el-select-dropdown__item')].find((e) => e.textContent.trim() === '指定时间');
    if (li) li.click(); return !!li;`))
  const input = await waitFor(() => c.findElement('css selector', '[data-test="time-item"] input'))
  const id = Object.values(input)[0]
  await c.elementClick(id)
  await c.elementSendKeys(id, '2024-05-01 08:00:00\uE007')
  await js(c, 'document.body.click()')
  await closeNotifications(c)
  await runToEnd('fix-date-given-time')
  assert.equal(await lastNotification(c), '修复完成，共处理 4 个文件，已复制到保存位置')
  const all = exif(fs.readdirSync(given).map((f) => path.join(given, f)), 'DateTimeOriginal')
  assert.equal(all.length, 4)
  for (const r of all) assert.equal(r['ExifIFD:DateTimeOriginal'], '2024:05:01 08:00:00', r.SourceFile)

  assert.deepEqual(digest(photos), before)
  const log = await activityLog(c)
  assert.ok(log.some((a) => a.startsWith(`修复拍摄时间：共 1 个目录\n  - ${photos}`)), log.join('\n---\n'))
  assert.ok(log.some((a) => a.startsWith(`修复拍摄时间: 共处理4个文件，保存到 ${out}（部分成功）`)))
  assert.ok(log.some((a) => a.includes('  时间来源: 指定时间 2024:05:01 08:00:00') && a.startsWith('修复拍摄时间: 共处理4个文件')))
})

photoTest('strip metadata with each option on its own, then all five', async () => {
  const before = digest(photos)
  const source = path.join(photos, 'IMG_20240115_143022.jpg') // EXIF with GPS, XMP, Photoshop
  const has = (r, prefix) => Object.keys(r).some((k) => k.startsWith(prefix))
  const cases = [
    ['exif', (r) => {
      assert.equal(has(r, 'ExifIFD:') || has(r, 'GPS:') || r['IFD0:Make'] !== undefined, false)
      assert.equal(r['IFD0:Orientation'], 1)
      assert.ok(has(r, 'XMP-') && has(r, 'Photoshop:'))
    }],
    ['gps', (r) => { assert.equal(has(r, 'GPS:'), false); assert.equal(r['IFD0:Make'], 'NIKON CORPORATION'); assert.equal(r['ExifIFD:DateTimeOriginal'], '2003:11:23 18:07:37') }],
    ['camera', (r) => { assert.equal(r['IFD0:Make'], undefined); assert.equal(r['IFD0:Model'], undefined); assert.ok(has(r, 'GPS:')) }],
    ['xmp', (r) => { assert.equal(has(r, 'XMP-'), false); assert.equal(r['IFD0:Make'], 'NIKON CORPORATION'); assert.ok(has(r, 'Photoshop:')) }],
    ['photoshop', (r) => { assert.equal(has(r, 'Photoshop:'), false); assert.ok(has(r, 'XMP-')); assert.ok(has(r, 'GPS:')) }],
  ]
  // the source as it was
  const [orig] = exif([source], 'all')
  for (const prefix of ['ExifIFD:', 'GPS:', 'XMP-', 'Photoshop:']) assert.ok(has(orig, prefix), prefix)
  for (const [option, check] of cases) {
    const out = path.join(outputs, `strip-${option}`)
    await useFolders(photos, out)
    await openPanel('exif-clean', '照片脱敏')
    // untick all, tick the one under test
    await js(c, `for (const box of document.querySelectorAll('[data-test="options"] input[type=checkbox]')) if (box.checked) box.click();`)
    await click(c, `[data-test="opt-${option}"] input`)
    await runToEnd(`exif-clean-${option}`)
    assert.equal(await lastNotification(c), '脱敏完成，共处理 4 个文件，已复制到保存位置')
    const [r] = exif([path.join(out, path.basename(source))], 'all')
    check(r)
  }
  const all = path.join(outputs, 'strip-all')
  await useFolders(photos, all)
  await openPanel('exif-clean', '照片脱敏')
  await runToEnd('exif-clean-all')
  const read = exif(fs.readdirSync(all).map((f) => path.join(all, f)), 'EXIF:all', 'XMP:all', 'Photoshop:all')
  for (const r of read) {
    const left = Object.keys(r).filter((k) => k !== 'SourceFile' && k !== 'IFD0:Orientation')
    assert.deepEqual(left, [], r.SourceFile)
  }
  assert.deepEqual(digest(photos), before)
  const log = await activityLog(c)
  assert.ok(log.some((a) => a.startsWith('开始清除EXIF\n参数:\n  清除内容: exif、gps、camera、xmp、photoshop')))
  assert.ok(log.some((a) => a.startsWith(`照片脱敏: 共处理4个文件，保存到 ${all}（全部成功）`)))
})

photoTest('write GPS: a preset place, its preview, and exiftool reads it back', async () => {
  const before = digest(photos)
  const out = path.join(outputs, 'gps')
  await useFolders(photos, out)
  await openPanel('write-gps', '写入地理信息')
  await click(c, '[data-test="preset-nanchang"]')
  await click(c, '[data-test="query"]')
  // With the place table loaded the preview names the place; without it the look-up is refused.
  if ((await invoke(c, 'is_geocoder_ready')).value === true) {
    const place = await waitFor(async () => { const t = await text(c, '[data-test="location"]'); return t && t !== '查询中...' && t })
    assert.notEqual(place, '未找到附近地名')
  } else {
    await waitFor(async () => (await lastNotification(c))?.startsWith('查询失败: '))
    await closeNotifications(c)
  }
  await screenshot(c, 'write-gps-preview')
  await runToEnd('write-gps-done')
  assert.equal(await lastNotification(c), '写入完成，共处理 4 个文件，已复制到保存位置')
  const read = exif(fs.readdirSync(out).map((f) => path.join(out, f)), 'GPSLatitude', 'GPSLongitude', 'GPSLatitudeRef', 'GPSLongitudeRef', 'GPSAltitude')
  assert.equal(read.length, 4)
  for (const r of read) {
    assert.ok(Math.abs(r['GPS:GPSLatitude'] - 28.682) < 1e-6, JSON.stringify(r))
    assert.ok(Math.abs(r['GPS:GPSLongitude'] - 115.8579) < 1e-6, JSON.stringify(r))
    assert.equal(r['GPS:GPSLatitudeRef'], 'N')
    assert.equal(r['GPS:GPSLongitudeRef'], 'E')
    assert.equal(r['GPS:GPSAltitude'], undefined)
  }
  assert.deepEqual(digest(photos), before)
  const log = await activityLog(c)
  assert.ok(log.some((a) => a.startsWith('开始写入GPS\n参数:\n  坐标: 28.682000, 115.857900')))
  assert.ok(log.some((a) => a.startsWith(`写入地理信息: 共处理4个文件，保存到 ${out}（全部成功）`)))
})

photoTest('a long batch stopped half-way is reported as cancelled on each page and touches no source', async (t) => {
  // Many hard links of one sample make a long batch without filling the disk with sources.
  const many = path.join(root, 'many')
  // Enough copies that even the fastest page (strip, thousands a second on these cached copies)
  // is still running when the stop lands, some seconds after the first progress.
  const count = 40000
  fs.mkdirSync(many)
  const first = path.join(many, 'IMG_20240115_143022_00000.jpg')
  fs.copyFileSync(path.join(SAMPLES, 'sample1.jpg'), first)
  for (let i = 1; i < count; i++) fs.linkSync(first, path.join(many, `IMG_20240115_143022_${String(i).padStart(5, '0')}.jpg`))
  const sourceState = () => {
    const st = fs.statSync(first)
    return [crypto.createHash('sha256').update(fs.readFileSync(first)).digest('hex'), st.mtimeMs, st.nlink, fs.readdirSync(many).length]
  }
  const before = sourceState()
  const pages = [
    ['fix-date', '修复拍摄时间', null, '正在停止修复操作...', '修复操作已取消', '修复拍摄时间'],
    ['exif-clean', '照片脱敏', null, '正在停止脱敏操作...', '脱敏操作已取消', '照片脱敏'],
    ['write-gps', '写入地理信息', '[data-test="preset-hangzhou"]', '正在停止写入操作...', '写入操作已取消', '写入地理信息'],
  ]
  for (const [panel, title, prepare, stopping, cancelled, operation] of pages) {
    const out = path.join(outputs, `cancelled-${panel}`)
    await useFolders(many, out)
    await openPanel(panel, title)
    if (prepare) await click(c, prepare)
    await click(c, '[data-test="start"]')
    // Stopped from inside the page the moment the first copy is counted: a strip of these small
    // cached copies runs at thousands a second, and a round trip per look (or a screenshot
    // first) lets a loaded machine finish it.
    let counted = 0
    for (let look = 0; look < 3 && !counted; look++) {
      counted = await c.executeAsyncScript(`const done = arguments[arguments.length - 1]
        const end = Date.now() + 20000
        const look = () => {
          const p = document.querySelector('[data-test="processed"]')
          const n = p ? Number(p.textContent.trim().split(':')[1]) : 0
          if (n > 0) {
            document.querySelector('[data-test="stop"]').click()
            done(n)
          } else if (Date.now() > end) done(0)
          else setTimeout(look, 5)
        }
        look()`, [])
    }
    assert.ok(counted > 0, `${panel}: no progress shown`)
    await screenshot(c, `${panel}-stopping`)
    // the stop is confirmed, then the run ends as cancelled
    await waitForNotices(() => notifications(c), stopping, cancelled, 60000)
    await new Promise((r) => setTimeout(r, 400))
    await screenshot(c, `${panel}-cancelled`)
    assert.equal(await js(c, "return !!document.querySelector('[data-test=\"results\"]')"), false)
    const written = fs.existsSync(out) ? fs.readdirSync(out).filter((f) => !f.endsWith('.tmp')) : []
    t.diagnostic(`${panel}: cancelled after ${written.length} of ${count} copies`)
    assert.ok(written.length < count, `${panel}: all ${written.length} written`)
    assert.deepEqual(sourceState(), before)
    const log = await activityLog(c)
    assert.ok(log.some((a) => a.startsWith(`已取消${operation}: `) && a.includes(first) && a.endsWith(`（源文件数: ${count}）`)), panel)
    assert.ok(!log.some((a) => a.startsWith(`${operation}: 共处理${count}个文件`)), panel)
  }
})
