// Image classification through the page's bridge in the real window: coloured photos (made by
// the window's own JPEG encoder) are classified by the project's colour classifier, once as a
// user-chosen model file and once as the built-in model this test build embeds, and copied into
// category folders; the catalogue, the model check, the progress events and the errors of a
// model that is not built in come through the same bridge.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'

import { invoke, screenshot, startApp, waitFor } from './harness.mjs'

const models = fileURLToPath(new URL('../../tests/models/', import.meta.url))
const colourModel = path.join(models, 'colour_classifier.onnx')
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-classify-'))

let app
let c
const js = (script, args = []) => c.executeScript(script, args)

// A JPEG of one colour from the window's canvas, written to `file`.
async function colourPhoto(file, colour, width, height) {
  const url = await js(`const canvas = document.createElement('canvas')
    canvas.width = arguments[1]; canvas.height = arguments[2]
    const g = canvas.getContext('2d'); g.fillStyle = arguments[0]; g.fillRect(0, 0, canvas.width, canvas.height)
    return canvas.toDataURL('image/jpeg', 0.92)`, [colour, width, height])
  assert.ok(url.startsWith('data:image/jpeg;base64,'), url.slice(0, 40))
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'))
  return file
}

function filesUnder(dir) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true })
    .filter((rel) => fs.statSync(path.join(dir, rel)).isFile())
    .map((rel) => rel.split(path.sep).join('/'))
    .sort()
}

let photos
before(async () => {
  app = await startApp()
  c = app.client
  await waitFor(() => js('return document.readyState === "complete" && !!window.__ORVANTA_IPC__'), 20000)
  photos = [
    await colourPhoto(path.join(root, 'in/a/apple.jpg'), '#e01818', 800, 600),
    await colourPhoto(path.join(root, 'in/b/apple.jpg'), '#d02010', 300, 500),
    await colourPhoto(path.join(root, 'in/lawn.jpg'), '#20c030', 640, 480),
    await colourPhoto(path.join(root, 'in/sea.jpg'), '#1020f0', 224, 224),
    await colourPhoto(path.join(root, 'in/fog.jpg'), '#808080', 100, 100),
  ]
  fs.writeFileSync(path.join(root, 'in/notes.jpg'), 'not a picture\n')
  await js(`window.__classify = []
    window.__ORVANTA_IPC__.listen('classify-progress', (e) => window.__classify.push(e.payload))`)
})
after(async () => {
  if (app) await app.stop()
  fs.rmSync(root, { recursive: true, force: true })
})

const expectedFiles = [
  'Granny_Smith/lawn.jpg', 'jean/sea.jpg', 'other/fog.jpg', 'strawberry/apple.jpg', 'strawberry/apple_1.jpg',
]

async function classify(modelSource, isBuiltin, outputDir, imagePaths) {
  await js('window.__classify = []')
  const r = await invoke(c, 'classify_images_async', {
    modelSource, isBuiltin, imagePaths, rule: { confidence_threshold: 0.5 }, outputDir,
  })
  const events = await waitFor(async () => {
    const list = JSON.parse(await js('return JSON.stringify(window.__classify)'))
    return list.length >= 2 * imagePaths.length + 1 ? list : null
  })
  return { r, events }
}

test('the catalogue and the model check', async () => {
  assert.deepEqual(await invoke(c, 'list_builtin_models'), {
    ok: true,
    value: [
      { id: 'yolov8n-cls', name: 'YOLOv8n (快速)', description: '轻量极速版，适合批量处理', size_mb: 10.4, input_size: 224, top1_accuracy: 71.4 },
      { id: 'yolov8s-cls', name: 'YOLOv8s (精准)', description: '标准精度版，分类更准确', size_mb: 24.3, input_size: 224, top1_accuracy: 76 },
    ],
  })
  assert.deepEqual(await invoke(c, 'validate_model_path', { modelPath: colourModel }), { ok: true, value: true })
  assert.deepEqual(await invoke(c, 'validate_model_path', { modelPath: path.join(root, 'in/notes.jpg') }),
    { ok: true, value: false })
})

for (const [label, source, builtin] of [['a user-chosen model file', colourModel, false],
  ['the embedded built-in model', 'yolov8n-cls', true]]) {
  test(`classification into category folders with ${label}`, async () => {
    const out = path.join(root, builtin ? 'out-builtin' : 'out-file')
    const images = [...photos, path.join(root, 'in/notes.jpg')]
    const { r, events } = await classify(source, builtin, out, images)
    assert.equal(r.ok, true, JSON.stringify(r))
    assert.deepEqual(r.value.map((row) => [row.source_path, row.success, row.category]), [
      [photos[0], true, 'strawberry'], [photos[1], true, 'strawberry'], [photos[2], true, 'Granny_Smith'],
      [photos[3], true, 'jean'], [photos[4], true, 'other'], [images[5], false, null],
    ])
    assert.ok(r.value[0].confidence > 0.99, JSON.stringify(r.value[0]))
    assert.match(r.value[5].error, /^无法打开图片: /)
    assert.deepEqual(filesUnder(out), expectedFiles)
    assert.deepEqual(fs.readFileSync(path.join(out, 'strawberry/apple.jpg')), fs.readFileSync(photos[0]))
    assert.deepEqual(fs.readFileSync(path.join(out, 'strawberry/apple_1.jpg')), fs.readFileSync(photos[1]))
    // Before and after each image, then the final one at 100 %.
    assert.equal(events.length, 2 * images.length + 1)
    assert.deepEqual(events[0], { total: 6, processed: 0, current_item: photos[0], percentage: 0, current_category: null, result: null })
    assert.equal(events[1].current_category, 'strawberry')
    assert.deepEqual(events[1].result, r.value[0])
    assert.deepEqual(events.at(-1), { total: 6, processed: 6, current_item: null, percentage: 100, current_category: null, result: null })
    await screenshot(c, `classify-${builtin ? 'builtin' : 'file'}`)
  })
}

test('a built-in model this build was made without, and an unknown one', async () => {
  const out = path.join(root, 'out-missing')
  let r = await invoke(c, 'classify_images_async', {
    modelSource: 'yolov8s-cls', isBuiltin: true, imagePaths: [photos[0]], rule: { confidence_threshold: 0.5 }, outputDir: out,
  })
  assert.equal(r.ok, false)
  assert.match(r.error, /^\[AI分类\] 模型加载失败: 内置模型 yolov8s-cls 未编入此程序/)
  r = await invoke(c, 'classify_images_async', {
    modelSource: 'yolov9-cls', isBuiltin: true, imagePaths: [photos[0]], rule: { confidence_threshold: 0.5 }, outputDir: out,
  })
  assert.deepEqual(r, { ok: false, error: '未知模型: yolov9-cls' })
  assert.deepEqual(filesUnder(out), [])
  // The flag was given back each time: a run starts again.
  const again = await classify(colourModel, false, path.join(root, 'out-again'), [photos[2]])
  assert.equal(again.r.ok, true, JSON.stringify(again.r))
})
