// Face clustering, person edits and the archive through the page's bridge in the real window,
// on the sample photos of face-api with their hand-made list of faces (tests/faces/
// sample_faces.json): every listed face found (but the one marked missed) and nothing else,
// crops inside the pictures, one scene in two photos grouped per person and different persons
// apart, faces.json written, then rename, merge and archive.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'

import { home, invoke, startApp, waitFor } from './harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const cacheDir = process.env.ORVANTA_CACHE_DIR
  || path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'orvanta')
const SAMPLES = path.join(cacheDir, 'face-samples-1.7.15')
const labels = JSON.parse(fs.readFileSync(path.join(here, '../../tests/faces/sample_faces.json'), 'utf8'))
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-faces-'))
const photos = path.join(root, 'photos')
const facesJson = path.join(home, 'data', 'orvanta', 'faces.json')
// The second photo of the first scene: 40 pixels cut at the left and top, 90 % of the size.
const SHIFT = 40
const SCALE = 0.9

let app
let c
const js = (script, args = []) => c.executeScript(script, args)
const jsAsync = (script, args = []) => c.executeAsyncScript(script, args)

// The window's own canvas makes the reframed JPEG.
async function reframe(src, dst) {
  const b64 = fs.readFileSync(src).toString('base64')
  const out = await jsAsync(`const done = arguments[arguments.length - 1]
    const img = new Image()
    img.onload = () => {
      const w = Math.round((img.naturalWidth - ${SHIFT}) * ${SCALE}), h = Math.round((img.naturalHeight - ${SHIFT}) * ${SCALE})
      const canvas = document.createElement('canvas')
      canvas.width = w
      canvas.height = h
      canvas.getContext('2d').drawImage(img, ${SHIFT}, ${SHIFT}, img.naturalWidth - ${SHIFT}, img.naturalHeight - ${SHIFT}, 0, 0, w, h)
      done(canvas.toDataURL('image/jpeg', 0.92))
    }
    img.onerror = () => done('')
    img.src = 'data:image/jpeg;base64,' + arguments[0]`, [b64])
  assert.match(out, /^data:image\/jpeg;base64,/)
  fs.writeFileSync(dst, Buffer.from(out.split(',')[1], 'base64'))
}

function jpegSize(file) {
  const b = fs.readFileSync(file)
  for (let i = 2; i < b.length;) {
    const marker = b[i + 1]
    const len = b.readUInt16BE(i + 2)
    if (marker >= 0xc0 && marker <= 0xc2) return { width: b.readUInt16BE(i + 7), height: b.readUInt16BE(i + 5) }
    i += 2 + len
  }
  throw new Error(`no size in ${file}`)
}

const iou = (a, b) => {
  const x0 = Math.max(a.x, b.x); const y0 = Math.max(a.y, b.y)
  const x1 = Math.min(a.x + a.w, b.x + b.w); const y1 = Math.min(a.y + a.h, b.y + b.h)
  const inner = Math.max(0, x1 - x0) * Math.max(0, y1 - y0)
  return inner / (a.w * a.h + b.w * b.h - inner)
}

// The listed person a face of a photo stands for, from its crop (fractions of the picture).
function personOf(photoPath, crop) {
  const base = path.basename(photoPath)
  const again = base === 'again.jpg'
  const file = again ? 'sample1.jpg' : base
  const { width, height } = jpegSize(photoPath)
  let box = { x: crop.x * width, y: crop.y * height, w: crop.w * width, h: crop.h * height }
  if (again) box = { x: box.x / SCALE + SHIFT, y: box.y / SCALE + SHIFT, w: box.w / SCALE, h: box.h / SCALE }
  const photo = labels.photos.find((p) => p.file === file)
  const best = photo.faces.map((f) => ({ f, v: iou(box, f) })).sort((a, b) => b.v - a.v)[0]
  return best && best.v >= 0.5 ? best.f : null
}

before(async () => {
  assert.ok(fs.existsSync(path.join(SAMPLES, 'sample6.jpg')), `face sample photos absent in ${SAMPLES}: run tools/setup`)
  fs.mkdirSync(path.join(photos, 'scene'), { recursive: true })
  for (const p of labels.photos) fs.copyFileSync(path.join(SAMPLES, p.file), path.join(photos, p.file))
  app = await startApp()
  c = app.client
  await waitFor(() => js('return document.readyState === "complete" && !!window.__ORVANTA_IPC__'), 20000)
  await reframe(path.join(SAMPLES, 'sample1.jpg'), path.join(photos, 'scene', 'again.jpg'))
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

let groups
test('face_cluster_async: every listed face, persons kept apart, one scene grouped', async () => {
  const r = await invoke(c, 'face_cluster_async', { paths: [photos] })
  assert.equal(r.ok, true, JSON.stringify(r))
  groups = r.value
  const found = new Set()
  for (const g of groups) {
    assert.equal(g.confirmed, false)
    assert.match(g.name, /^人物\d+$/)
    const persons = new Set()
    for (const p of g.photos) {
      for (const k of ['x', 'y', 'w', 'h']) assert.ok(p.crop[k] >= 0 && p.crop[k] <= 1, JSON.stringify(p))
      assert.ok(p.crop.x + p.crop.w <= 1 + 1e-6 && p.crop.y + p.crop.h <= 1 + 1e-6, JSON.stringify(p))
      const face = personOf(p.path, p.crop)
      assert.ok(face, `a face on no listed box: ${JSON.stringify(p)}`)
      persons.add(face.person)
      found.add(`${path.basename(p.path)}#${face.person}`)
    }
    assert.equal(persons.size, 1, `one group, several persons: ${JSON.stringify(g)}`)
  }
  // Every listed face but the missed one, in its photo; the first scene's three women twice.
  for (const p of labels.photos) {
    for (const f of p.faces) assert.equal(found.has(`${p.file}#${f.person}`), !f.missed, `${p.file} ${f.person}`)
  }
  const scene = groups.filter((g) => g.photos.some((p) => p.path.endsWith('again.jpg')))
  assert.equal(scene.length, 3)
  for (const g of scene) assert.deepEqual(g.photos.map((p) => path.basename(p.path)).sort(), ['again.jpg', 'sample1.jpg'])
  assert.equal(groups.length, 21)
  const stored = JSON.parse(fs.readFileSync(facesJson, 'utf8'))
  assert.equal(stored.length, 21)
  assert.match(fs.readFileSync(facesJson, 'utf8'), /^\[\n {2}\{\n {4}"id": "/)
})

test('rename, merge and archive the persons found', async () => {
  assert.ok(groups, 'clustering ran')
  const [first, second] = groups
  const renamed = await invoke(c, 'rename_person', { id: first.id, newName: '  Ann  ' })
  assert.equal(renamed.ok, true, JSON.stringify(renamed))
  assert.equal(renamed.value.find((p) => p.id === first.id).name, 'Ann')
  const merged = await invoke(c, 'merge_persons', { targetId: first.id, sourceId: second.id })
  assert.equal(merged.ok, true, JSON.stringify(merged))
  assert.equal(merged.value.length, 20)
  const target = merged.value.find((p) => p.id === first.id)
  assert.equal(target.confirmed, true)
  assert.equal(target.photo_count, first.photos.length + second.photos.length)
  const same = await invoke(c, 'merge_persons', { targetId: first.id, sourceId: first.id })
  assert.deepEqual(same, { ok: false, error: '不能合并同一个人' })

  const out = path.join(root, 'archive')
  const archiveGroups = [
    { name: 'Ann', paths: [...first.photos, ...second.photos].map((p) => p.path) },
    { name: 'nobody yet', paths: [] },
  ]
  const r = await invoke(c, 'archive_by_person', { outputDir: out, groups: archiveGroups })
  assert.equal(r.ok, true, JSON.stringify(r))
  const total = first.photos.length + second.photos.length
  assert.equal(r.value.total, total)
  assert.equal(r.value.success_count, total)
  assert.equal(fs.readdirSync(path.join(out, 'Ann')).length, total)
  assert.deepEqual(fs.readdirSync(path.join(out, 'nobody yet')), [])
  const rel = await invoke(c, 'archive_by_person', { outputDir: 'relative', groups: [] })
  assert.deepEqual(rel, { ok: false, error: '非法目录（必须是绝对路径）: relative' })
})
