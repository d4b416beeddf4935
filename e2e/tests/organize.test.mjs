// Organising, renaming and moving through the page's bridge in the real window, on folders of
// the real sample photos (EXIF dates, makes and GPS positions): every file is accounted for
// afterwards by its checksum, at its new place or still at its old one.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { invoke, startApp, waitFor } from './harness.mjs'
import { BY_CAMERA, BY_DATE, SAMPLES, assertArrivedWhole, byName, makeWork, sums } from './samples.mjs'

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-organize-'))

let app
let c
const js = (script, args = []) => c.executeScript(script, args)

async function organize(work, target, tags, timeSource) {
  const r = await invoke(c, 'organize_files_async', { sourceDirs: [work], targetDir: target, rule: { tags, time_source: timeSource } })
  assert.equal(r.ok, true, JSON.stringify(r))
  for (const row of r.value) assert.equal(row.success, true, JSON.stringify(row))
  return r.value
}

// The place the shipped table gives for a position, as the window's own query tells it.
async function place(lat, lon) {
  const r = await invoke(c, 'query_location', { latitude: lat, longitude: lon })
  assert.equal(r.ok, true, JSON.stringify(r))
  return r.value
}

before(async () => {
  app = await startApp()
  c = app.client
  await waitFor(() => js('return document.readyState === "complete" && !!window.__ORVANTA_IPC__'), 20000)
  await waitFor(async () => (await invoke(c, 'is_geocoder_ready')).value === true, 20000)
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

test('organise by type, year and month taken; every file arrives whole', async () => {
  const work = path.join(root, 'by-date')
  const target = path.join(root, 'by-date-out')
  makeWork(work)
  const before = byName(sums(work))
  const rows = await organize(work, target, ['type', 'year', 'month'], 'taken')
  assert.equal(rows.length, 5)
  assertArrivedWhole(target, BY_DATE, before)
  assert.deepEqual(sums(work), {})
  const nikon = rows.find((r) => r.source_path.endsWith('beijing.jpg'))
  assert.deepEqual(Object.keys(nikon), ['source_path', 'target_path', 'success', 'error', 'metadata', 'process_time_ms'])
  assert.equal(nikon.metadata.taken, '2003-11-23 18:07:37')
  assert.equal(nikon.metadata.camera_make, 'NIKON CORPORATION')
  assert.equal(nikon.target_path, path.join(target, '图片/2003/11/beijing.jpg'))
  // The kept modification time: organised again by "modified", the text file stays in May 2023.
  const again = await organize(target, path.join(root, 'by-date-again'), ['year', 'month'], 'modified')
  assert.ok(again.some((r) => r.target_path === path.join(root, 'by-date-again/2023/05/notes.txt')), JSON.stringify(again))
})

test('organise by make and model', async () => {
  const work = path.join(root, 'by-camera')
  const target = path.join(root, 'by-camera-out')
  makeWork(work)
  const before = byName(sums(work))
  await organize(work, target, ['make', 'model'], 'taken')
  assertArrivedWhole(target, BY_CAMERA, before)
})

test('organise by province and city with the shipped place table', async () => {
  const work = path.join(root, 'by-place')
  const target = path.join(root, 'by-place-out')
  makeWork(work)
  const before = byName(sums(work))
  const rows = await organize(work, target, ['province', 'city'], 'taken')
  const beijing = await place(39.9155555555556, 116.390833333333)
  assert.equal(beijing.province, '北京市')
  assert.equal(beijing.city, '北京市')
  const phone = await place(59.3325472222222, 18.0649416666667)
  const level = (p) => [p.province, p.city].filter((t) => t).join('/')
  assert.deepEqual(Object.keys(sums(target)).sort(), [
    `${level(beijing)}/beijing.jpg`,
    `${level(phone)}/phone.jpg`,
    'notes.txt',
    'samsung.jpg', // no position: no place levels
    'scan.png',
  ].sort())
  assert.deepEqual(byName(sums(target)), before)
  const nikon = rows.find((r) => r.source_path.endsWith('beijing.jpg'))
  assert.equal(nikon.metadata.gps_province, '北京市')
  assert.equal(nikon.metadata.gps_district, beijing.district)
})

test('rename with a template of tags, then move into one folder', async () => {
  const work = path.join(root, 'rename')
  const target = path.join(root, 'renamed')
  makeWork(work)
  const before = sums(work)
  const paths = ['beijing.jpg', 'trip/phone.jpg', 'trip/samsung.jpg', 'missing.jpg', 'scan.png', 'notes.txt']
    .map((p) => path.join(work, p))
  const r = await invoke(c, 'batch_rename_async', {
    paths,
    targetDir: target,
    rule: {
      template_parts: [
        { part_type: 'tag', value: 'date' }, { part_type: 'separator', value: '_' },
        { part_type: 'tag', value: 'make' }, { part_type: 'separator', value: '_' },
        { part_type: 'tag', value: 'index' },
      ],
      time_source: 'taken',
      start_index: 1,
    },
  })
  assert.equal(r.ok, true, JSON.stringify(r))
  assert.deepEqual(r.value.map((row) => [row.new_name, row.success, row.error]), [
    ['20031123_NIKON CORPORATION_001.jpg', true, null],
    ['20140901_Apple_002.jpg', true, null],
    ['20040111_Samsung Techwin_003.jpg', true, null],
    ['', false, '源文件不存在'], // uses no number
    ['20220115_未知品牌_004.png', true, null],
    ['20230515__005.txt', true, null], // no camera tags for a text file: "__"
  ])
  assert.deepEqual(Object.keys(r.value[0]), ['source_path', 'new_name', 'target_path', 'success', 'error'])
  const after = sums(target)
  assert.deepEqual(Object.values(after).sort(), Object.values(before).sort())

  // The renamed files and a same-named one from elsewhere, moved into one folder.
  const other = path.join(root, 'other/20140901_Apple_002.jpg')
  fs.mkdirSync(path.dirname(other), { recursive: true })
  fs.writeFileSync(other, 'another file of that name\n')
  const sources = [...r.value.filter((row) => row.success).map((row) => row.target_path), other, path.join(root, 'gone.jpg')]
  const sizes = sources.slice(0, -1).map((p) => fs.statSync(p).size).reduce((a, b) => a + b, 0)
  const everything = [...Object.values(after), crypto.createHash('sha256').update(fs.readFileSync(other)).digest('hex')]
  const into = path.join(root, 'one-folder')
  const m = await invoke(c, 'move_files_batch', { sources, target: into })
  assert.equal(m.ok, true, JSON.stringify(m))
  assert.deepEqual(Object.keys(m.value), ['total', 'success_count', 'fail_count', 'total_size', 'results'])
  assert.equal(m.value.total, 7)
  assert.equal(m.value.success_count, 6)
  assert.equal(m.value.fail_count, 1)
  assert.equal(m.value.total_size, sizes)
  assert.deepEqual(m.value.results.at(-1), { success: false, message: null, error: '文件不存在' })
  assert.equal(m.value.results[5].message, `已移动: ${other} -> ${path.join(into, '20140901_Apple_002_1.jpg')}`)
  assert.deepEqual(Object.values(sums(into)).sort(), everything.sort())
  assert.deepEqual(sums(target), {})
})

test('a 5,000-file organise stopped half-way leaves every file moved or in place, whole', async () => {
  const work = path.join(root, 'many')
  const target = path.join(root, 'many-out')
  const photo = fs.readFileSync(path.join(SAMPLES, 'sample1.jpg'))
  for (let d = 0; d < 10; d++) {
    fs.mkdirSync(path.join(work, `d${d}`), { recursive: true })
    for (let i = 0; i < 500; i++) {
      // The sample photo with a different tail each: a valid JPEG with its EXIF, and a checksum of its own.
      fs.writeFileSync(path.join(work, `d${d}`, `IMG_${String(i).padStart(4, '0')}.jpg`), Buffer.concat([photo, Buffer.from(`${d}/${i}`)]))
    }
  }
  const before = sums(work)
  assert.equal(Object.keys(before).length, 5000)
  await js(`window.__organize = null; window.__seen = [];
    window.__ORVANTA_IPC__.listen('organize-progress', (e) => {
      window.__seen.push(e.payload.processed)
      if (e.payload.processed === 2500) window.__ORVANTA_IPC__.invoke('cancel_operation', { scope: 'organize' })
    }).then(() => window.__ORVANTA_IPC__.invoke('organize_files_async',
        { sourceDirs: [arguments[0]], targetDir: arguments[1], rule: { tags: ['type', 'year', 'month', 'make'], time_source: 'taken' } }))
      .then((value) => { window.__organize = { ok: true, value } }, (error) => { window.__organize = { ok: false, error } })`,
  [work, target])
  const answer = await waitFor(() => js('return window.__organize && JSON.stringify(window.__organize)').then((t) => t && JSON.parse(t)), 120000)
  assert.deepEqual(answer, { ok: false, error: '[CANCELLED] 用户已取消操作' })
  const seen = await js('return window.__seen')
  assert.ok(!seen.includes(5000), 'no final event after a stop')

  const left = sums(work)
  const moved = sums(target)
  const movedCount = Object.keys(moved).length
  assert.ok(movedCount >= 2500 && movedCount < 5000, `moved ${movedCount}`)
  assert.equal(Object.keys(left).length + movedCount, 5000)
  for (const rel of Object.keys(moved)) assert.match(rel, /^图片\/2003\/11\/NIKON CORPORATION\/IMG_\d{4}(_\d+)?\.jpg$/)
  // Every checksum once: what was moved and what stayed are together the files there were.
  assert.deepEqual([...Object.values(left), ...Object.values(moved)].sort(), Object.values(before).sort())
  for (const [rel, sum] of Object.entries(left)) assert.equal(before[rel], sum)
})
