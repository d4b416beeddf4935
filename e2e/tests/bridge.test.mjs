// Answers through the page bridge: a large answer (it takes a path of its own in the window)
// arrives whole, whatever its characters.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { startApp, waitFor } from './harness.mjs'

let app
let root
before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-e2e-bridge-'))
  app = await startApp()
  await waitFor(() => app.client.executeScript(
    'return document.readyState === "complete" && !!window.__ORVANTA_IPC__', []), 20000)
})
after(async () => {
  if (app) await app.stop()
  if (root) fs.rmSync(root, { recursive: true, force: true })
})

const sum = (t) => { let h = 0; for (let i = 0; i < t.length; i++) h = (h * 31 + t.charCodeAt(i)) >>> 0; return h }

// Calls in the page and gives back only what the test compares (a text's length, sum and end, or a
// listing's counts), so that the large answer does not travel through the driver. Arguments
// named in `repeat` are made in the page: { key: [prefix, unit, times] }.
async function call(cmd, args, repeat = {}) {
  const text = await app.client.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const args = { ...arguments[1] }
     for (const [key, [prefix, unit, times]] of Object.entries(arguments[2])) args[key] = prefix + unit.repeat(times)
     const sum = (t) => { let h = 0; for (let i = 0; i < t.length; i++) h = (h * 31 + t.charCodeAt(i)) >>> 0; return h }
     const digest = (v) => typeof v === 'string'
       ? { length: v.length, sum: sum(v), tail: v.slice(-40) }
       : { count: v.length, names: new Set(v.map((f) => f.name)).size, bytes: JSON.stringify(v).length }
     window.__ORVANTA_IPC__.invoke(arguments[0], args).then(
       (value) => done(JSON.stringify({ ok: true, value: digest(value) })),
       (error) => done(JSON.stringify({ ok: false, error: digest(error) })))`,
    [cmd, args, repeat])
  return JSON.parse(text)
}

test('large answers arrive whole, one-byte and two-byte texts alike', async () => {
  for (const unit of ['a', '相', '\u{1F4F7}"\\\u2028']) {
    const times = Math.ceil((1.5 * 1048576) / unit.length)
    const url = `ftp://${unit.repeat(times)}`
    const answer = await call('open_url', {}, { url: ['ftp://', unit, times] })
    const expected = `不支持的链接: ${url}`
    assert.deepEqual(answer, { ok: false, error: { length: expected.length, sum: sum(expected), tail: expected.slice(-40) } }, unit)
  }
})

test('a listing of 20,000 files comes back as the folder holds it', async () => {
  const dir = path.join(root, '相册 large')
  fs.mkdirSync(dir)
  for (let i = 0; i < 20000; i++) fs.writeFileSync(path.join(dir, `照片_${String(i).padStart(5, '0')}.jpg`), 'x')
  for (let round = 0; round < 3; round++) {
    const answer = await call('scan_directory', { path: dir })
    assert.equal(answer.ok, true, JSON.stringify(answer))
    assert.equal(answer.value.count, 20000)
    assert.equal(answer.value.names, 20000)
    assert.ok(answer.value.bytes > 1048576, String(answer.value.bytes))
  }
})
