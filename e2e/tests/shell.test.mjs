// The real front end in the real window: the shell renders under the production
// policy, panels load on first use, the window buttons answer, and preferences
// written to local storage survive a restart of the application.
import assert from 'node:assert/strict'
import { after, test } from 'node:test'

import { invoke, screenshot, startApp, waitFor } from './harness.mjs'

let app
after(async () => { if (app) await app.stop() })

const exec = (script, args = []) => app.client.executeScript(script, args)

async function launch() {
  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), 20000)
  // Policy violations from here on (lazy page scripts and styles included).
  await exec(`window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`)
  await new Promise((r) => setTimeout(r, 500))
}

async function relaunch() {
  await app.stop()
  app = null
  await launch()
}

const text = (sel) => exec(`const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null`, [sel])

const promptShown = () => exec('const d = document.querySelector(".el-dialog"); return !!d && d.offsetParent !== null')

// The first start asks for a rating; closing it stores nothing.
async function closeRatingPrompt() {
  await waitFor(promptShown)
  await exec(`document.querySelector('.el-dialog__headerbtn').click()`)
  await waitFor(async () => !(await promptShown()))
  assert.equal(await exec(`return localStorage.getItem('orvanta-rate-last')`), null)
}

let shown = []
async function visitAll() {
  shown = []
  const keys = await exec('return [...document.querySelectorAll(".menu-item")].map((b) => b.dataset.panel)')
  for (const key of keys) {
    await exec('document.querySelector(`[data-panel="${arguments[0]}"]`).click()', [key])
    await waitFor(() => exec('return document.querySelector(".menu-item.active")?.dataset.panel === arguments[0]', [key]))
    // the page's own script arrived and rendered its panel (kept-alive pages stay hidden)
    const visibleText = `const page = [...document.querySelector(".workspace-body").children]
      .find((c) => c.offsetParent !== null); return page ? page.innerText.trim().slice(0, 80) : ""`
    await waitFor(async () => (await exec(visibleText)).length > 0)
    shown.push(await exec(visibleText))
  }
  return keys
}

test('the shell renders, navigates and keeps its preferences across a restart', async () => {
  await launch()
  await closeRatingPrompt()
  assert.equal(await text('.brand'), 'Orvanta')
  assert.equal(await text('[data-panel="file-organize"]'), '文件整理')
  assert.equal(await exec('return document.documentElement.lang'), 'zh-CN')

  const keys = await visitAll()
  assert.equal(keys.length, 11)
  // every panel showed a page of its own
  assert.equal(new Set(shown).size, keys.length, shown.join(' | '))
  await exec('document.querySelector("[data-test=back]").click()')
  await waitFor(() => exec('return document.querySelector(".menu-item.active")?.dataset.panel === arguments[0]', [keys.at(-2)]))
  await new Promise((r) => setTimeout(r, 500))
  await screenshot(app.client, 'shell-light')

  // window buttons
  await exec('document.querySelector("[data-test=maximize]").click()')
  await waitFor(async () => (await invoke(app.client, 'shell:window.isMaximized')).value === true)
  await exec('document.querySelector("[data-test=maximize]").click()')
  await waitFor(async () => (await invoke(app.client, 'shell:window.isMaximized')).value === false)

  assert.deepEqual(await exec('return window.__violations'), [])

  // preferences for the next start: English, dark theme, no rating prompt
  await exec(`localStorage.setItem('orvanta-settings', JSON.stringify({ language: 'en', theme: 'dark', closeAction: 'exit' }));
    localStorage.setItem('orvanta-rate-last', String(Date.now()));
    localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: '/tmp', name: 'tmp' }]));`)
  await relaunch()
  assert.equal(await exec('return document.documentElement.lang'), 'en')
  assert.equal(await exec('return document.documentElement.dataset.theme'), 'dark')
  assert.equal(await text('[data-panel="file-organize"]'), 'File Organizer')
  await new Promise((r) => setTimeout(r, 1000))
  assert.equal(await promptShown(), false)
  assert.equal(await exec(`return JSON.parse(localStorage.getItem('orvanta-work-dirs'))[0].path`), '/tmp')
  await visitAll()
  await new Promise((r) => setTimeout(r, 500))
  await screenshot(app.client, 'shell-dark')
  assert.deepEqual(await exec('return window.__violations'), [])
})
