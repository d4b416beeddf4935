// The duplicate and low-quality commands through the page's bridge in the real window, on a
// generated tree: exact copies, same-size near misses that share head and tail, a hard link and
// overlapping folders (which must never make a file its own duplicate), alike images, a
// low-quality scan that streams its hits, removal to the trash and for good, and a stop in the
// middle of hashing two large files.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { after, before, test } from 'node:test'

import { home, invoke, startApp, waitFor } from './harness.mjs'

// Under the app's private home, so that its trash is on the same file system as the files.
const root = fs.mkdtempSync(path.join(home, 'dups-'))
const trash = path.join(home, 'data', 'Trash')

let app
let c
const js = (script, args = []) => c.executeScript(script, args)

function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) {
    c ^= b
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1))
  }
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}
// A grey PNG drawn by f(x, y).
function png(w, h, f) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(w, 0)
  ihdr.writeUInt32BE(h, 4)
  ihdr[8] = 8
  const raw = Buffer.alloc((w + 1) * h)
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) raw[y * (w + 1) + 1 + x] = f(x, y)
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))])
}
const write = (rel, bytes) => {
  const p = path.join(root, rel)
  fs.mkdirSync(path.dirname(p), { recursive: true })
  fs.writeFileSync(p, bytes)
  return p
}
function bytes(n, seed) {
  const b = Buffer.alloc(n)
  let s = seed
  for (let i = 0; i < n; i++) { s = (s * 1103515245 + 12345) >>> 0; b[i] = s >>> 24 }
  return b
}

const copy = bytes(30000, 1)
const near = bytes(30000, 2)
const nearMiss = Buffer.from(near)
for (let i = 10000; i < 10100; i++) nearMiss[i] ^= 0xff
const files = {}

// Progress and hits collect on the page as the back end sends them.
async function listen() {
  await js(`window.__ev = {};
    for (const name of ['duplicate-progress', 'duplicate-clean-progress', 'lowquality-scan-progress',
                        'lowquality-scan-result', 'lowquality-delete-progress']) {
      window.__ev[name] = [];
      window.__ORVANTA_IPC__.listen(name, (e) => window.__ev[name].push(e.payload));
    }`)
}
const events = async (name) => JSON.parse(await js('return JSON.stringify(window.__ev[arguments[0]])', [name]))
const clear = () => js('for (const k of Object.keys(window.__ev)) window.__ev[k] = []')

before(async () => {
  files.copy1 = write('photos/2023/copy.bin', copy)
  files.copy2 = write('photos/backup/copy.bin', copy)
  files.copy3 = write('photos/backup/sub/copy (2).bin', copy)
  files.near1 = write('photos/near.bin', near)
  files.near2 = write('photos/near-miss.bin', nearMiss)
  files.unique = write('photos/unique.txt', 'only one of me')
  fs.linkSync(files.unique, path.join(root, 'photos', 'unique-link.txt'))
  write('photos/.hidden/copy.bin', copy)
  const picture = png(64, 48, (x, y) => (x * 4 + y) & 255)
  files.img1 = write('images/a.png', picture)
  files.img2 = write('images/b.png', picture)
  files.other = write('images/c.png', png(64, 48, (x) => 255 - x * 4))
  files.small = write('shots/tiny.png', png(20, 20, (x, y) => ((x + y) % 2) * 255))
  files.flat = write('shots/flat.png', png(300, 300, () => 128))
  app = await startApp()
  c = app.client
  await waitFor(() => js('return document.readyState === "complete" && !!window.__ORVANTA_IPC__'), 20000)
  await listen()
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

const groupNames = (r) => r.duplicate_groups.map((g) => g.files.map((f) => path.relative(root, f.path)).sort())

test('exact and size modes: copies group, near misses only by size, overlapping folders and hard links never', async () => {
  const photos = path.join(root, 'photos')
  // The same folder twice, a subfolder of it and a symlinked spelling of it.
  fs.symlinkSync(photos, path.join(root, 'alias'))
  const roots = [photos, path.join(photos, 'backup'), photos, path.join(root, 'alias')]
  const exact = await invoke(c, 'find_duplicates_async', { paths: roots, detectMode: 'md5' })
  assert.equal(exact.ok, true, JSON.stringify(exact))
  assert.deepEqual(groupNames(exact.value), [['photos/2023/copy.bin', 'photos/backup/copy.bin',
    'photos/backup/sub/copy (2).bin']])
  assert.equal(exact.value.duplicate_groups[0].kind, 'exact')
  assert.equal(exact.value.duplicate_groups[0].md5.length, 32)
  assert.equal(exact.value.total_duplicates, 2)
  assert.equal(exact.value.wasted_space, 60000)
  assert.equal(exact.value.duplicate_groups[0].files.filter((f) => f.is_original).length, 1)
  const progress = await events('duplicate-progress')
  assert.ok(progress.some((p) => p.current_item === '正在计算文件指纹...' && p.percentage === 95))
  assert.deepEqual(progress.slice(-2), [
    { total: exact.value.total_files, processed: exact.value.total_files, current_item: null, percentage: 100.0 },
    { total: exact.value.total_files, processed: exact.value.total_files, current_item: null, percentage: 100.0 }])

  const size = await invoke(c, 'find_duplicates_async', { paths: roots, detectMode: 'size' })
  assert.equal(size.ok, true)
  assert.deepEqual(groupNames(size.value), [
    ['photos/2023/copy.bin', 'photos/backup/copy.bin', 'photos/backup/sub/copy (2).bin',
      'photos/near-miss.bin', 'photos/near.bin']])
  assert.equal(size.value.duplicate_groups[0].md5, 'size_30000')
  fs.unlinkSync(path.join(root, 'alias'))
})

test('similar mode: alike images group, the different one stays out', async () => {
  const r = await invoke(c, 'find_duplicates_async', { paths: [path.join(root, 'images')], detectMode: 'similar' })
  assert.equal(r.ok, true, JSON.stringify(r))
  assert.deepEqual(groupNames(r.value), [['images/a.png', 'images/b.png']])
  assert.equal(r.value.duplicate_groups[0].kind, 'similar')
  assert.match(r.value.duplicate_groups[0].md5, /^[0-9a-f]{16}$/)
})

test('low-quality scan streams each hit before it answers', async () => {
  await clear()
  const r = await invoke(c, 'scan_low_quality_images_async', {
    paths: [path.join(root, 'shots')], detectTypes: ['blur', 'small', 'screenshot'], varianceThreshold: 100,
    minDimension: 100,
  })
  assert.equal(r.ok, true, JSON.stringify(r))
  assert.equal(r.value.total_scanned, 2)
  const byName = Object.fromEntries(r.value.images.map((i) => [i.name, i]))
  assert.equal(byName['tiny.png'].reason, 'small')
  assert.equal(byName['flat.png'].reason, 'blur')
  assert.equal(byName['flat.png'].variance, 0)
  assert.deepEqual(await events('lowquality-scan-result'), r.value.images)
  const progress = await events('lowquality-scan-progress')
  assert.deepEqual(progress.at(-1), { total: 2, processed: 2, current_item: null, percentage: 100.0 })
})

test('removal: to the trash, for good, and the low-quality images to the trash', async () => {
  await clear()
  const toTrash = await invoke(c, 'clean_duplicates', { paths: [files.copy2, files.copy2], useTrash: true })
  assert.equal(toTrash.ok, true, JSON.stringify(toTrash))
  assert.deepEqual(toTrash.value, {
    total: 2, success_count: 1, fail_count: 1, total_size: 30000,
    results: [{ success: true, message: `已移至回收站: ${files.copy2}`, error: null },
      { success: false, message: null, error: '文件不存在或不是文件' }],
  })
  assert.equal(fs.existsSync(files.copy2), false)
  assert.deepEqual(fs.readFileSync(path.join(trash, 'files', 'copy.bin')), copy)
  assert.ok(fs.existsSync(path.join(trash, 'info', 'copy.bin.trashinfo')))

  const gone = await invoke(c, 'clean_duplicates', { paths: [files.copy3], useTrash: false })
  assert.equal(gone.ok, true)
  assert.deepEqual(gone.value.results, [{ success: true, message: `已删除: ${files.copy3}`, error: null }])
  assert.equal(fs.existsSync(files.copy3), false)
  assert.equal(fs.existsSync(path.join(trash, 'files', 'copy (2).bin')), false)

  const refused = await invoke(c, 'clean_duplicates', { paths: ['relative/copy.bin'], useTrash: true })
  assert.deepEqual(refused, { ok: false, error: '非法路径（必须是绝对路径）: relative/copy.bin' })

  const low = await invoke(c, 'delete_low_quality_images_async', { files: [files.small] })
  assert.equal(low.ok, true, JSON.stringify(low))
  assert.equal(low.value.success_count, 1)
  assert.ok(fs.existsSync(path.join(trash, 'files', 'tiny.png')))
  assert.deepEqual((await events('lowquality-delete-progress')).at(-1),
    { total: 1, processed: 1, current_item: null, percentage: 100.0 })
  assert.deepEqual((await events('duplicate-clean-progress')).at(-1),
    { total: 1, processed: 1, current_item: null, percentage: 100.0 })
})

test('a stop in the middle of hashing two large files answers the cancel text', async () => {
  const big = fs.mkdtempSync(path.join(root, 'big-'))
  for (const name of ['one.img', 'two.img']) {
    const fd = fs.openSync(path.join(big, name), 'w')
    fs.ftruncateSync(fd, 64 * 1024 ** 3) // sparse: equal heads and tails, whole reads take long
    fs.closeSync(fd)
  }
  await clear()
  await js(`window.__scan = null;
    window.__ORVANTA_IPC__.invoke('find_duplicates_async', { paths: [arguments[0]], detectMode: 'md5' })
      .then((value) => { window.__scan = { ok: true, value } }, (error) => { window.__scan = { ok: false, error } })`,
  [big])
  // Both files collected: the scan is hashing now.
  await waitFor(async () => (await events('duplicate-progress')).some((p) => p.processed === 2), 20000)
  await new Promise((r) => setTimeout(r, 500))
  const stopped = Date.now()
  assert.deepEqual(await invoke(c, 'cancel_operation', { scope: 'duplicate' }),
    { ok: true, value: { cancelled: true, message: '操作已取消' } })
  const scan = await waitFor(async () => JSON.parse(await js('return JSON.stringify(window.__scan)')), 20000)
  assert.deepEqual(scan, { ok: false, error: '[CANCELLED] 用户已取消操作' })
  assert.ok(Date.now() - stopped < 5000, `the stop took ${Date.now() - stopped} ms`)
  assert.ok(!(await events('duplicate-progress')).some((p) => p.percentage === 100))
  fs.rmSync(big, { recursive: true, force: true })
})
