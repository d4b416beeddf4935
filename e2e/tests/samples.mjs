// The real sample photos the end-to-end files work on, and the work folder the organise and
// rename flows share, with the checksums that account for every file afterwards.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'

// Camera photos with EXIF dates, makes and GPS positions, installed by the set-up step.
export const SAMPLES = '/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif'

// Noon UTC in the middle of a month: the same day in any time zone the machine may use.
export const MAY_2023 = new Date(Date.UTC(2023, 4, 15, 12)).getTime() / 1000
export const JAN_2022 = new Date(Date.UTC(2022, 0, 15, 12)).getTime() / 1000

// A work folder: three camera photos (a Nikon with a Beijing position, an iPhone with a
// Stockholm one, a Samsung without one), a PNG without EXIF and a text file, the last two dated
// by their modification time. Gives back `dir`.
export function makeWork(dir) {
  fs.mkdirSync(path.join(dir, 'trip'), { recursive: true })
  fs.copyFileSync(path.join(SAMPLES, 'sample1.jpg'), path.join(dir, 'beijing.jpg'))
  fs.copyFileSync(path.join(SAMPLES, 'samples/has-lens-info.jpg'), path.join(dir, 'trip/phone.jpg'))
  fs.copyFileSync(path.join(SAMPLES, 'samples/2004-01-11-22-45-15-sep-2004-01-11-22-45-15a.jpg'), path.join(dir, 'trip/samsung.jpg'))
  fs.writeFileSync(path.join(dir, 'scan.png'), Buffer.from('89504e470d0a1a0a', 'hex'))
  fs.utimesSync(path.join(dir, 'scan.png'), JAN_2022, JAN_2022)
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'notes\n')
  fs.utimesSync(path.join(dir, 'notes.txt'), MAY_2023, MAY_2023)
  return dir
}

// Every regular file below `dir`: relative path -> sha256.
export function sums(dir) {
  const out = {}
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name)
      if (e.isDirectory()) walk(p)
      else out[path.relative(dir, p)] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex')
    }
  }
  if (fs.existsSync(dir)) walk(dir)
  return out
}

// The same sums keyed by file name alone.
export const byName = (s) => Object.fromEntries(Object.entries(s).map(([rel, sum]) => [path.basename(rel), sum]))

// The work folder organised by type, year and month taken.
export const BY_DATE = [
  '图片/2003/11/beijing.jpg',
  '图片/2004/01/samsung.jpg',
  '图片/2014/09/phone.jpg',
  '图片/2022/01/scan.png',
  '文档/2023/05/notes.txt',
]
// The work folder organised by camera make and model.
export const BY_CAMERA = [
  'Apple/iPhone 4S/phone.jpg',
  'NIKON CORPORATION/NIKON D2H/beijing.jpg',
  'Samsung Techwin/U-CA 501/samsung.jpg',
  'notes.txt', // not a photo: no camera levels
  '未知品牌/未知型号/scan.png', // no EXIF
]

// `target` holds exactly the files of `tree`, each the same bytes as before the run
// (`before`: byName(sums(work)) taken then).
export function assertArrivedWhole(target, tree, before) {
  assert.deepEqual(Object.keys(sums(target)).sort(), tree)
  assert.deepEqual(byName(sums(target)), before)
}
