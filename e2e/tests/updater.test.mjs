// The settings page's manual update check against a local HTTPS update service: the found
// version downloads with progress and ends in the downloaded state; the next start of the new
// version shows the installed notice once.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import https from 'node:https'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { appEnv, home, screenshot, startApp, waitFor } from './harness.mjs'

const LONG = 30000
const updateDir = path.join(home, 'state', 'orvanta', 'update')
const PIECE = 32 * 1024
const PIECES = 10

let app
let server
let offer = false
const apiCalls = []

before(async () => {
  // A certificate made for this run; the app trusts it through its test-only CA setting.
  const dir = fs.mkdtempSync(path.join(home, 'tls-'))
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'], { stdio: 'ignore' })
  server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) },
    (req, res) => {
      const url = new URL(req.url, 'https://127.0.0.1')
      if (url.pathname === '/api/public/updates') {
        apiCalls.push(url.search)
        const data = offer
          ? { hasUpdate: true, latestVersion: '2.0.0', forceUpdate: false, releaseNotes: '端到端', downloadUrl: `${origin()}/dl/setup.exe` }
          : { hasUpdate: false }
        res.writeHead(200, { 'content-type': 'application/json' })
        res.end(JSON.stringify({ code: 200, data }))
      } else if (url.pathname === '/dl/setup.exe') {
        // A known length sent slowly, so the page shows the progress.
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(PIECE * PIECES) })
        let sent = 0
        const next = () => {
          if (sent === PIECES) return res.end()
          sent++
          res.write(Buffer.alloc(PIECE, 0x41))
          setTimeout(next, 400)
        }
        next()
      } else {
        res.writeHead(404)
        res.end()
      }
    })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  appEnv.ORVANTA_TEST_UPDATE_ORIGIN = origin()
  appEnv.ORVANTA_TEST_UPDATE_CA_FILE = path.join(dir, 'cert.pem')
})
after(async () => {
  if (app) await app.stop()
  server?.close()
})

const origin = () => `https://127.0.0.1:${server.address().port}`
const exec = (script, args = []) => app.client.executeScript(script, args)
const notices = () => exec(`return [...document.querySelectorAll('.el-notification')].map((n) => n.textContent)`)

test('a manual check finds the version, shows the progress and ends downloaded', async () => {
  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
  // The start-up check has asked already and found nothing.
  await waitFor(() => apiCalls.length >= 1, LONG)
  assert.equal(apiCalls[0], '?productName=Orvanta&version=1.0.0')
  offer = true
  await waitFor(async () => {
    await exec(`document.querySelector('.menu-item[data-panel="settings"]')?.click()`)
    return exec('return document.querySelector(".menu-item.active")?.dataset.panel === "settings"')
  }, LONG)
  // The button on the page in view, then the progress beside it.
  await waitFor(() => exec(`const b = document.querySelector('[data-test="check-update"]')
    if (!b || !b.offsetParent || b.getBoundingClientRect().width === 0) return false
    b.click()
    return true`), LONG)
  const seen = await waitFor(() => exec(`const p = document.querySelector('[data-test="update-progress"]')
    return p && p.offsetParent ? p.textContent.trim() : null`), LONG)
  assert.match(seen, /\d+%?/)
  await screenshot(app.client, 'update-progress')
  const done = await waitFor(async () => (await notices()).find((t) => t.includes('2.0.0')), LONG)
  assert.ok(done.includes('新版本 2.0.0 已下载完成') || done.includes('Version 2.0.0 downloaded'), done)
  await screenshot(app.client, 'update-downloaded')
  assert.equal(fs.readFileSync(path.join(updateDir, 'pending_version.txt'), 'utf8'), '2.0.0')
  assert.equal(fs.readFileSync(path.join(updateDir, 'release_notes.txt'), 'utf8'), '端到端')
  assert.equal(fs.statSync(path.join(updateDir, 'update.exe')).size, PIECE * PIECES)
  assert.ok(!fs.existsSync(path.join(updateDir, 'update.part')))
  // A download is never executable; only a verified installer becomes so when it is started.
  assert.equal(fs.statSync(path.join(updateDir, 'update.exe')).mode & 0o777, 0o600)
  await app.stop()
  app = null
})

test('the first start of the new version shows the installed notice once', async () => {
  offer = false
  fs.writeFileSync(path.join(updateDir, 'pending_version.txt'), '1.0.0\n')
  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
  const shown = await waitFor(async () => (await notices()).find((t) => t.includes('1.0.0')), LONG)
  assert.ok(shown.includes('已更新到最新版本 1.0.0') || shown.includes('Updated to version 1.0.0'), shown)
  await screenshot(app.client, 'update-installed')
  assert.deepEqual(fs.readdirSync(updateDir), [])
  // Once: a reload asks again and is told nothing.
  await exec('document.querySelectorAll(".el-notification").forEach((n) => n.remove()); window.__beforeReload = true; location.reload()')
  await waitFor(() => exec('return !window.__beforeReload && !!document.querySelector(".app-root .menu-item")'), LONG)
  await new Promise((r) => setTimeout(r, 1500))
  assert.ok(!(await notices()).some((t) => t.includes('1.0.0')))
})
