// Measures the similarity of feature vectors of the same face and of different faces, on the
// faces of face-api's sample photos (identities as labelled in faces.json beside this script)
// and augmented crops of them: shifts, scale, brightness, mirror images. Prints the two
// distributions and the thresholds they suggest; models/README.md keeps the result.
//   node tools/face-models/calibrate.mjs CACHE
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const cache = process.argv[2]
if (!cache) throw new Error('usage: calibrate.mjs CACHE')
const require = createRequire(path.join(cache, 'node', 'package.json'))
const ort = require('onnxruntime-node')
const jpeg = require('jpeg-js')
const here = path.dirname(fileURLToPath(import.meta.url))
const root = path.resolve(here, '..', '..')
const labels = JSON.parse(fs.readFileSync(path.join(root, 'tests', 'faces', 'sample_faces.json')))
const embedder = await ort.InferenceSession.create(path.join(root, 'models', 'face_feature.onnx'))

// Bilinear sample of an RGBA picture at (x, y), edges clamped.
function sample (img, x, y, c) {
  const x0 = Math.max(0, Math.min(img.width - 1, Math.floor(x))); const y0 = Math.max(0, Math.min(img.height - 1, Math.floor(y)))
  const x1 = Math.min(img.width - 1, x0 + 1); const y1 = Math.min(img.height - 1, y0 + 1)
  const fx = Math.max(0, Math.min(1, x - x0)); const fy = Math.max(0, Math.min(1, y - y0))
  const at = (xx, yy) => img.data[(yy * img.width + xx) * 4 + c]
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy
}

// The program's feature input for a box, with an augmentation: BGR planes, (v - 127.5) / 127.5.
function faceTensor (img, box, aug) {
  const side = 112; const t = new Float32Array(3 * side * side)
  const cx = box.x + box.w / 2 + aug.dx * box.w; const cy = box.y + box.h / 2 + aug.dy * box.h
  const w = box.w * aug.scale; const h = box.h * aug.scale
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const u = aug.flip ? side - 1 - x : x
      // Average of a 3 x 3 grid over the source area of one output pixel (a box filter).
      for (let c = 0; c < 3; c++) {
        let acc = 0
        for (let j = 0; j < 3; j++) for (let i = 0; i < 3; i++) {
          acc += sample(img, cx - w / 2 + (u + (i + 0.5) / 3) * w / side - 0.5, cy - h / 2 + (y + (j + 0.5) / 3) * h / side - 0.5, c)
        }
        const v = Math.max(0, Math.min(255, Math.round(acc / 9 * aug.gain)))
        t[(2 - c) * side * side + y * side + x] = (v - 127.5) / 127.5
      }
    }
  }
  return t
}

async function embed (t) {
  const out = (await embedder.run({ data: new ort.Tensor('float32', t, [1, 3, 112, 112]) })).fc1.data
  let n = 0; for (const v of out) n += v * v
  n = Math.sqrt(n)
  return Float32Array.from(out, (v) => v / n)
}

const augs = [{ dx: 0, dy: 0, scale: 1, gain: 1, flip: false }]
for (const dx of [-0.08, 0.08]) augs.push({ dx, dy: 0, scale: 1, gain: 1, flip: false })
for (const dy of [-0.08, 0.08]) augs.push({ dx: 0, dy, scale: 1, gain: 1, flip: false })
for (const scale of [0.9, 1.1]) augs.push({ dx: 0, dy: 0, scale, gain: 1, flip: false })
for (const gain of [0.75, 1.25]) augs.push({ dx: 0, dy: 0, scale: 1, gain, flip: false })
augs.push({ dx: 0, dy: 0, scale: 1, gain: 1, flip: true })

const vectors = [] // { person, face, v }
const demo = path.join(cache, 'face-api', 'package', 'demo')
for (const photo of labels.photos) {
  const img = jpeg.decode(fs.readFileSync(path.join(demo, photo.file)), { useTArray: true })
  for (const face of photo.faces) {
    if (face.missed) continue
    for (const aug of augs) vectors.push({ person: face.person, face: `${photo.file}#${face.person}`, v: await embed(faceTensor(img, face, aug)) })
  }
}

const dot = (a, b) => { let s = 0; for (let i = 0; i < a.length; i++) s = Math.fround(s + Math.fround(a[i] * b[i])); return s }
const same = []; const diff = []
for (let i = 0; i < vectors.length; i++) {
  for (let j = i + 1; j < vectors.length; j++) (vectors[i].person === vectors[j].person ? same : diff).push(dot(vectors[i].v, vectors[j].v))
}
same.sort((a, b) => a - b); diff.sort((a, b) => a - b)
const q = (arr, p) => arr[Math.min(arr.length - 1, Math.floor(p * (arr.length - 1)))]
const show = (name, arr) => console.log(`${name}: ${arr.length} pairs, min ${arr[0].toFixed(4)}, 1% ${q(arr, 0.01).toFixed(4)}, 5% ${q(arr, 0.05).toFixed(4)}, median ${q(arr, 0.5).toFixed(4)}, 95% ${q(arr, 0.95).toFixed(4)}, 99% ${q(arr, 0.99).toFixed(4)}, max ${arr[arr.length - 1].toFixed(4)}`)
console.log(`${vectors.length} vectors of ${new Set(vectors.map((v) => v.person)).size} persons, ${augs.length} crops each`)
show('same person', same)
show('different persons', diff)
// Errors at a similarity threshold t (a pair counts as the same person at >= t).
for (const t of [0.80, 0.85, 0.88, 0.90, 0.91, 0.92, 0.93, 0.94, 0.95]) {
  const missed = same.filter((s) => s < t).length / same.length
  const wrong = diff.filter((s) => s >= t).length / diff.length
  console.log(`t ${t.toFixed(2)}: same pairs below ${(missed * 100).toFixed(1)}%, different pairs at or above ${(wrong * 100).toFixed(2)}%`)
}

// Single linkage over all crops at a distance threshold: clusters, those mixing persons, and
// persons spread over more than one cluster.
function linkage (d) {
  const parent = vectors.map((_, i) => i)
  const find = (x) => { while (parent[x] !== x) { parent[x] = parent[parent[x]]; x = parent[x] } return x }
  for (let i = 0; i < vectors.length; i++) {
    for (let j = i + 1; j < vectors.length; j++) if (Math.fround(1 - dot(vectors[i].v, vectors[j].v)) <= d) parent[find(i)] = find(j)
  }
  const members = new Map()
  vectors.forEach((x, i) => { const r = find(i); if (!members.has(r)) members.set(r, new Set()); members.get(r).add(x.person) })
  const mixed = [...members.values()].filter((s) => s.size > 1).length
  const clustersOf = new Map()
  vectors.forEach((x, i) => { if (!clustersOf.has(x.person)) clustersOf.set(x.person, new Set()); clustersOf.get(x.person).add(find(i)) })
  const split = [...clustersOf.values()].filter((s) => s.size > 1).length
  return { clusters: members.size, mixed, split }
}
for (const d of [0.03, 0.035, 0.04, 0.045, 0.05, 0.06]) {
  const r = linkage(d)
  console.log(`cluster d <= ${d.toFixed(3)}: ${r.clusters} clusters, ${r.mixed} mixing persons, ${r.split} persons split`)
}

// A face against the centroid of its person's other crops, and against other persons' centroids.
const persons = [...new Set(vectors.map((x) => x.person))]
const centroid = (person, except) => {
  const c = new Float32Array(128)
  for (const x of vectors) if (x.person === person && x !== except) for (let i = 0; i < 128; i++) c[i] += x.v[i]
  let n = 0; for (const v of c) n += v * v
  return c.map((v) => v / Math.sqrt(n))
}
const toOwn = []; const toOther = []
const centroids = new Map(persons.map((p) => [p, centroid(p, null)]))
for (const x of vectors) {
  toOwn.push(dot(x.v, centroid(x.person, x)))
  for (const p of persons) if (p !== x.person) toOther.push(dot(x.v, centroids.get(p)))
}
toOwn.sort((a, b) => a - b); toOther.sort((a, b) => a - b)
show('face to own centroid (left out)', toOwn)
show('face to other centroids', toOther)
for (const t of [0.93, 0.94, 0.95, 0.96]) {
  console.log(`match >= ${t.toFixed(2)}: own below ${(toOwn.filter((s) => s < t).length / toOwn.length * 100).toFixed(1)}%, other at or above ${(toOther.filter((s) => s >= t).length / toOther.length * 100).toFixed(2)}%`)
}
