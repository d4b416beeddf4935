// The thumbnail commands through the page's bridge in the real window, on real photos: the
// eight orientation samples (one letter stored in every EXIF orientation) must all come out
// upright and alike, batches keep each good path once, and face crops cut the stored frame.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { invoke, startApp, waitFor } from './harness.mjs'

const SAMPLES = '/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif'
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-thumbs-'))
const photo = path.join(root, 'sample.jpg')
const orient = (n) => path.join(root, `f${n}.jpg`)

let app
let c
const js = (script, args = []) => c.executeScript(script, args)
const jsAsync = (script, args = []) => c.executeAsyncScript(script, args)

// The window's own decoder reads each data URL: its size and its grey pixels (0-255, row major).
async function decodeInPage(urls) {
  const text = await jsAsync(`const done = arguments[arguments.length - 1]
    Promise.all(arguments[0].map((src) => new Promise((resolve, reject) => {
      const img = new Image()
      img.onload = () => {
        const canvas = document.createElement('canvas')
        canvas.width = img.naturalWidth
        canvas.height = img.naturalHeight
        const g = canvas.getContext('2d')
        g.drawImage(img, 0, 0)
        const d = g.getImageData(0, 0, canvas.width, canvas.height).data
        const grey = []
        for (let i = 0; i < d.length; i += 4) grey.push(Math.round((d[i] + d[i + 1] + d[i + 2]) / 3))
        resolve({ width: img.naturalWidth, height: img.naturalHeight, grey })
      }
      img.onerror = () => reject(new Error('not an image'))
      img.src = src
    }))).then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ error: String(e) })))`, [urls])
  const out = JSON.parse(text)
  assert.ok(Array.isArray(out), text)
  return out
}

before(async () => {
  fs.copyFileSync(path.join(SAMPLES, 'sample1.jpg'), photo)
  for (let n = 1; n <= 8; n++) fs.copyFileSync(path.join(SAMPLES, 'samples', `f${n}-exif.jpg`), orient(n))
  fs.writeFileSync(path.join(root, 'notes.jpg'), 'not a picture\n')
  app = await startApp()
  c = app.client
  await waitFor(() => js('return document.readyState === "complete" && !!window.__ORVANTA_IPC__'), 20000)
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

test('get_thumbnail: every orientation of a photo is shown upright', async () => {
  const urls = []
  for (let n = 1; n <= 8; n++) {
    const r = await invoke(c, 'get_thumbnail', { path: orient(n) })
    assert.equal(r.ok, true, JSON.stringify(r))
    assert.match(r.value, /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/)
    urls.push(r.value)
  }
  const images = await decodeInPage(urls)
  // f1 is stored upright (40x80); f5-f8 are stored on their side (80x40) and f6 is the phone's
  // usual portrait: all eight must come out as 40x80 with the same picture.
  for (const [i, img] of images.entries()) {
    assert.deepEqual([img.width, img.height], [40, 80], `f${i + 1}`)
    let diff = 0
    for (let k = 0; k < img.grey.length; k++) diff += Math.abs(img.grey[k] - images[0].grey[k])
    assert.ok(diff / img.grey.length < 12, `f${i + 1} differs from the upright one by ${diff / img.grey.length}`)
  }
  const plain = await invoke(c, 'get_thumbnail', { path: photo })
  assert.equal(plain.ok, true)
  const [big] = await decodeInPage([plain.value])
  assert.deepEqual([big.width, big.height], [96, 72])
})

test('get_thumbnail: unreadable files answer the opener\'s text', async () => {
  const text = path.join(root, 'notes.jpg')
  assert.deepEqual(await invoke(c, 'get_thumbnail', { path: text }), { ok: false, error: `无法读取图片尺寸: ${text}` })
  const missing = path.join(root, 'missing.jpg')
  assert.deepEqual(await invoke(c, 'get_thumbnail', { path: missing }), { ok: false, error: `无法读取图片尺寸: ${missing}` })
})

test('get_thumbnails_batch: each good path once, failures absent', async () => {
  const missing = path.join(root, 'missing.jpg')
  const r = await invoke(c, 'get_thumbnails_batch', { paths: [photo, missing, orient(6), photo, path.join(root, 'notes.jpg')] })
  assert.equal(r.ok, true, JSON.stringify(r))
  assert.deepEqual(Object.keys(r.value).sort(), [photo, orient(6)].sort())
  const [a, b] = await decodeInPage([r.value[photo], r.value[orient(6)]])
  assert.deepEqual([a.width, a.height], [96, 72])
  assert.deepEqual([b.width, b.height], [40, 80])
  assert.deepEqual(await invoke(c, 'get_thumbnails_batch', { paths: [] }), { ok: true, value: {} })
})

test('get_face_thumbnail: crops of the stored frame', async () => {
  const r = await invoke(c, 'get_face_thumbnail', { path: photo, crop: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } })
  assert.equal(r.ok, true, JSON.stringify(r))
  // The photo opens at 500x375 (not more than twice 320): the crop is 250x188 -> 96x72.
  const [face] = await decodeInPage([r.value])
  assert.deepEqual([face.width, face.height], [96, 72])
  // Face rectangles refer to the stored frame: f6 is cut as stored, 80x40, not turned.
  const side = await invoke(c, 'get_face_thumbnail', { path: orient(6), crop: { x: 0, y: 0, w: 1, h: 1 } })
  assert.equal(side.ok, true)
  const [stored] = await decodeInPage([side.value])
  assert.deepEqual([stored.width, stored.height], [80, 40])
  assert.deepEqual(await invoke(c, 'get_face_thumbnail', { path: photo, crop: { x: 1, y: 0, w: 0.5, h: 0.5 } }),
    { ok: false, error: '人脸缩略图生成失败' })
  const strip = await invoke(c, 'get_face_thumbnail', { path: photo, crop: { x: 0.5, y: 0, w: 0, h: 1 } })
  assert.equal(strip.ok, true)
  const [s] = await decodeInPage([strip.value])
  assert.equal(s.width, 1)
})
