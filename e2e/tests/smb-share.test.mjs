// A network share through the home page, in the real window: the share dialog connects the
// loopback Samba share, the share becomes a work folder with its statistics, and removing the
// folder disconnects it. tools/test.d/e2e.sh runs this file inside tests/smb/with_samba.sh
// (smbd in a private network namespace, GVfs on the session bus), which sets
// ORVANTA_SMB_SERVER; the share "photo" holds one file and takes user root, password "pw".
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { invoke, screenshot, startApp, waitFor } from './harness.mjs'

const server = process.env.ORVANTA_SMB_SERVER
const unc = `\\\\${server}\\photo`

const js = (c, script, args = []) => c.executeScript(script, args)
const click = (c, selector) => js(c, 'document.querySelector(arguments[0]).click()', [selector])
const notifications = (c) => js(c, `return JSON.stringify([...document.querySelectorAll('.el-notification__title')]
  .map((e) => e.textContent.trim()))`).then(JSON.parse)
async function closeNotifications(c) {
  await js(c, "document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())")
  await waitFor(async () => (await js(c, "return document.querySelectorAll('.el-notification').length")) === 0)
}
// Element Plus puts the attributes of an el-input on its native input.
async function type(c, selector, value) {
  const input = await waitFor(async () => {
    const found = await c.findElement('css selector', `input${selector}`)
    return found.error ? null : found
  })
  const id = Object.values(input)[0]
  await c.elementClear(id)
  await c.elementSendKeys(id, value)
}
const workDirs = (c) => js(c, `return JSON.stringify([...document.querySelectorAll('[data-test="work-dir"] .dir-path')]
  .map((e) => e.textContent.trim()))`).then(JSON.parse)
const stat = (c, label) => js(c, `const row = [...document.querySelectorAll('.stat-row')]
  .find((r) => r.querySelector('.stat-label').textContent.trim() === arguments[0]);
  return row ? row.querySelector('.stat-value').textContent.trim() : null`, [label])

let app
let c
before(async () => {
  assert.ok(server, 'ORVANTA_SMB_SERVER is not set: run this file through tests/smb/with_samba.sh')
  app = await startApp()
  c = app.client
  await waitFor(() => js(c, 'return !!document.querySelector(\'[data-test="smb-open"]\')'))
  await js(c, `localStorage.setItem('orvanta-work-dirs', '[]');
    localStorage.setItem('orvanta-rate-last', String(Date.now()));
    window.__beforeReload = true; location.reload();`)
  await waitFor(() => js(c, 'return !window.__beforeReload && !!document.querySelector(\'[data-test="smb-open"]\')'))
})
after(async () => {
  if (app) await app.stop()
})

async function fillDialog(user, password) {
  await click(c, '[data-test="smb-open"]')
  await waitFor(() => js(c, 'const f = document.querySelector(\'[data-test="smb-form"]\'); return !!f && f.offsetParent !== null'))
  await type(c, '[data-test="smb-server"]', server)
  await type(c, '[data-test="smb-share"]', 'photo')
  await type(c, '[data-test="smb-username"]', user)
  await type(c, '[data-test="smb-password"]', password)
}

test('a wrong password is refused once and adds no folder', async () => {
  await fillDialog('root', 'not-the-password')
  await click(c, '[data-test="smb-connect"]')
  const titles = await waitFor(async () => {
    const t = await notifications(c)
    return t.length > 0 ? t : null
  }, 60000)
  assert.match(titles.at(-1), /^连接失败: /)
  assert.deepEqual(await workDirs(c), [])
  await closeNotifications(c)
  await click(c, '[data-test="smb-cancel"]')
})

test('the share connects through the dialog, shows its statistics, and disconnects with its folder', async () => {
  await fillDialog('root', 'pw')
  await screenshot(c, 'smb-dialog')
  await click(c, '[data-test="smb-connect"]')
  await waitFor(async () => (await workDirs(c)).includes(unc), 60000)
  assert.deepEqual(await notifications(c), [`连接成功: ${unc}`])
  await waitFor(() => js(c, 'const f = document.querySelector(\'[data-test="smb-form"]\'); return !f || f.offsetParent === null'))
  // The share's one file, counted through the mapped local folder.
  await waitFor(async () => (await stat(c, '文件总数')) === '1', 20000)
  await screenshot(c, 'smb-connected')

  const listed = await invoke(c, 'smb_list_connected')
  assert.ok(listed.ok, listed.error)
  assert.deepEqual(listed.value.map((s) => [s.unc_path, s.accessible]), [[unc, true]])
  const local = path.join(process.env.XDG_RUNTIME_DIR, 'orvanta', 'smb', server, 'photo')
  assert.equal(fs.readFileSync(path.join(local, 'a.txt'), 'utf8'), 'hello from the share\n')

  // Removing the work folder disconnects the share this window connected.
  await closeNotifications(c)
  await click(c, '[data-test="remove-work"]')
  await waitFor(async () => {
    const now = await invoke(c, 'smb_list_connected')
    return now.ok && now.value.length === 0
  }, 30000)
  assert.deepEqual(await workDirs(c), [])
  assert.equal(fs.existsSync(local), false)
})
