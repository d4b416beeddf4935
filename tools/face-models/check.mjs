// Checks the converted face-feature model against the original network run by TF.js, and runs
// the detector over the sample photos of the face-api package.
//   node tools/face-models/check.mjs CACHE
// CACHE is what tools/face-models/fetch.sh printed; tools/make-face-models must have run.
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const cache = process.argv[2]
if (!cache) throw new Error('usage: check.mjs CACHE')
const require = createRequire(path.join(cache, 'node', 'package.json'))
const ort = require('onnxruntime-node')
const tf = require('@tensorflow/tfjs')
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js')
const jpeg = require('jpeg-js')
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')

await tf.setBackend('cpu')
await tf.ready()
const modelDir = path.join(cache, 'face-api', 'package', 'model')
const manifest = JSON.parse(fs.readFileSync(path.join(modelDir, 'face_recognition_model-weights_manifest.json')))
const bin = fs.readFileSync(path.join(modelDir, 'face_recognition_model.bin'))
const buffer = bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength)
const weights = tf.io.decodeWeights(buffer, manifest[0].weights)
faceapi.nets.faceRecognitionNet.loadFromWeightMap(weights)

const core = await ort.InferenceSession.create(path.join(cache, 'face_feature_core.onnx'))
const wrapped = await ort.InferenceSession.create(path.join(root, 'models', 'face_feature.onnx'))

// Deterministic pseudo-random pictures and real face crops as inputs.
let seed = 12345
const rand = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff }
const randomImage = (side) => Float32Array.from({ length: side * side * 3 }, () => Math.floor(rand() * 256))

function compare (a, b) {
  let max = 0, dot = 0, na = 0, nb = 0
  for (let i = 0; i < a.length; i++) {
    max = Math.max(max, Math.abs(a[i] - b[i]))
    dot += a[i] * b[i]; na += a[i] * a[i]; nb += b[i] * b[i]
  }
  return { max, cosine: dot / Math.sqrt(na * nb) }
}

async function oracle (hwc, side) {
  const t = tf.tensor3d(hwc, [side, side, 3], 'float32')
  const d = await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(t)
  t.dispose()
  return d
}

// BGR planes scaled as the program feeds them, from an RGB interleaved picture.
function programTensor (hwc, side) {
  const out = new Float32Array(3 * side * side)
  for (let i = 0; i < side * side; i++) {
    for (let c = 0; c < 3; c++) out[c * side * side + i] = (hwc[i * 3 + (2 - c)] - 127.5) / 127.5
  }
  return out
}

let worst = 0
for (let k = 0; k < 4; k++) {
  const img = randomImage(150)
  const want = await oracle(img, 150)
  const got = (await core.run({ image: new ort.Tensor('float32', img, [1, 150, 150, 3]) })).descriptor.data
  const r = compare(want, got)
  worst = Math.max(worst, r.max)
  console.log(`network 150x150 #${k}: max |diff| ${r.max.toExponential(2)}, cosine ${r.cosine.toFixed(7)}`)
}
for (let k = 0; k < 4; k++) {
  const img = randomImage(112)
  const want = await oracle(img, 112)
  const got = (await wrapped.run({ data: new ort.Tensor('float32', programTensor(img, 112), [1, 3, 112, 112]) })).fc1.data
  const r = compare(want, got)
  worst = Math.max(worst, r.max)
  console.log(`wrapped 112x112 #${k}: max |diff| ${r.max.toExponential(2)}, cosine ${r.cosine.toFixed(7)}`)
}
console.log(`feature model: worst max |diff| ${worst.toExponential(2)} (limit 1e-4)`)
if (!(worst < 1e-4)) process.exitCode = 1

// Detector over the sample photos, with a plain area-average resize to at most 320.
const detector = await ort.InferenceSession.create(path.join(root, 'models', 'face_detection.onnx'))
export function detectorTensor (img) {
  const s = Math.fround(320 / Math.max(img.width, img.height))
  const w1 = Math.max(32, Math.round(s * img.width)); const h1 = Math.max(32, Math.round(s * img.height))
  const wp = Math.ceil(w1 / 32) * 32; const hp = Math.ceil(h1 / 32) * 32
  const t = new Float32Array(3 * wp * hp)
  for (let y = 0; y < h1; y++) {
    for (let x = 0; x < w1; x++) {
      const x0 = Math.floor(x * img.width / w1); const x1 = Math.max(x0 + 1, Math.floor((x + 1) * img.width / w1))
      const y0 = Math.floor(y * img.height / h1); const y1 = Math.max(y0 + 1, Math.floor((y + 1) * img.height / h1))
      const acc = [0, 0, 0]
      for (let yy = y0; yy < y1; yy++) for (let xx = x0; xx < x1; xx++) for (let c = 0; c < 3; c++) acc[c] += img.data[(yy * img.width + xx) * 4 + c]
      const n = (x1 - x0) * (y1 - y0)
      for (let c = 0; c < 3; c++) t[(2 - c) * wp * hp + y * wp + x] = Math.round(acc[c] / n)
    }
  }
  return { t, s, wp, hp }
}
const demo = path.join(cache, 'face-api', 'package', 'demo')
for (const name of fs.readdirSync(demo).filter((n) => /^sample\d\.jpg$/.test(n)).sort()) {
  const img = jpeg.decode(fs.readFileSync(path.join(demo, name)), { useTArray: true })
  const { t, s, wp, hp } = detectorTensor(img)
  const start = performance.now()
  const rows = (await detector.run({ input: new ort.Tensor('float32', t, [1, 3, hp, wp]) })).detections.data
  const ms = performance.now() - start
  const boxes = []
  for (let i = 0; i + 15 <= rows.length; i += 15) {
    const [cx, cy, w, h] = rows.slice(i, i + 4); const score = rows[i + 14]
    if (score < 0.6) continue
    const bw = w * wp / s; const bh = h * hp / s
    boxes.push([Math.max(0, Math.trunc(cx * wp / s - bw / 2)), Math.max(0, Math.trunc(cy * hp / s - bh / 2)), Math.trunc(bw), Math.trunc(bh), +score.toFixed(2)])
  }
  console.log(`${name} ${img.width}x${img.height}: ${boxes.length} faces in ${ms.toFixed(1)} ms ${JSON.stringify(boxes)}`)
}
