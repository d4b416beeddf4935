// The AI-classify page driven in the real window against the real back end, with clicks as a
// person makes them: the project's colour classifier added on the settings page as the user's
// own model file (native dialog, then the model check), a hybrid run on photos with faces and
// coloured pictures, a person renamed, two merged, the persons archived, and a long run stopped.
// The copies are checked on disk; the page is pictured in the three languages and both themes.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { PNG } from 'pngjs'

import { clickDropdownItem, home, invoke, screenshot, startApp, today, waitFor } from './harness.mjs'

const LONG = 60000
const MODEL = fileURLToPath(new URL('../../tests/models/colour_classifier.onnx', import.meta.url))
// The face sample photos the set-up step fetches (tools/setup.d/face-samples.sh).
const cacheDir = process.env.ORVANTA_CACHE_DIR
  || path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'orvanta')
const FACES = path.join(cacheDir, 'face-samples-1.7.15')
const facesJson = path.join(home, 'data', 'orvanta', 'faces.json')

const root = fs.mkdtempSync(path.join(home, 'ai-'))
const work = path.join(root, '照片 2024')
const many = path.join(root, 'many')
const out = path.join(root, '整理结果')
const modelFile = path.join(root, 'models', 'colour.onnx')
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

function solidPng(file, [r, g, b]) {
  const png = new PNG({ width: 48, height: 32 })
  for (let i = 0; i < png.data.length; i += 4) png.data.set([r, g, b, 255], i)
  fs.writeFileSync(file, PNG.sync.write(png))
}

const faces = ['sample1.jpg', 'sample2.jpg', 'sample3.jpg']
function makeFolders() {
  fs.mkdirSync(path.join(work, 'colours'), { recursive: true })
  for (const f of faces) fs.copyFileSync(path.join(FACES, f), path.join(work, f))
  solidPng(path.join(work, 'colours', 'red.png'), [220, 20, 30])
  solidPng(path.join(work, 'colours', 'green.png'), [20, 200, 40])
  solidPng(path.join(work, 'blue.png'), [10, 30, 210])
  fs.writeFileSync(path.join(work, 'notes.txt'), 'not an image')
  fs.mkdirSync(many, { recursive: true })
  solidPng(path.join(many, 'r0.png'), [230, 10, 10])
  for (let i = 1; i < COPIES; i++) fs.copyFileSync(path.join(many, 'r0.png'), path.join(many, `r${i}.png`))
  fs.mkdirSync(path.dirname(modelFile), { recursive: true })
  fs.copyFileSync(MODEL, modelFile)
}

const COPIES = 6000
const files = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [])

let app
const exec = (script, args = []) => app.client.executeScript(script, args)
const call = async (cmd, args) => {
  const r = await invoke(app.client, cmd, args)
  assert.equal(r.ok, true, JSON.stringify(r))
  return r.value
}
const click = (sel, label = null) => waitFor(() => exec(`const e = [...document.querySelectorAll(arguments[0])]
  .find((x) => x.offsetParent !== null && (arguments[1] === null || x.textContent.trim() === arguments[1]))
  if (e) e.click(); return !!e`, [sel, label]), LONG)
const visibleText = (sel) => exec(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.offsetParent !== null)
  return e ? e.textContent.trim() : null`, [sel])
const texts = (sel) => exec(`return JSON.stringify([...document.querySelectorAll(arguments[0])].filter((x) => x.offsetParent !== null)
  .map((x) => x.textContent.trim()))`, [sel]).then(JSON.parse)
const notes = () => texts('.el-notification__content')
async function closeNotes() {
  await exec(`document.querySelectorAll('.el-notification .el-notification__closeBtn').forEach((b) => b.click())`)
  await waitFor(async () => (await exec('return document.querySelectorAll(".el-notification").length')) === 0, LONG)
}
async function waitForNote(text) {
  try {
    await waitFor(async () => (await notes()).includes(text), LONG)
  } catch {
    assert.fail(`${text} not among ${JSON.stringify(await notes())}`)
  }
}
async function goTo(panel) {
  await click(`.menu-item[data-panel="${panel}"]`)
  try {
    await waitFor(() => exec('return document.querySelector(".menu-item.active")?.dataset.panel === arguments[0]', [panel]), LONG)
  } catch (e) {
    await shot(`debug-${panel}`)
    throw new Error(`${e.message}: ${await exec('return [...document.querySelectorAll(".menu-item")].map((m) => m.dataset.panel + (m.classList.contains("active") ? "*" : "")).join(" ")')}`, { cause: e })
  }
}
async function choose(selectTest, label) {
  await click(`[data-test="${selectTest}"] .el-select__wrapper`)
  await clickDropdownItem(app.client, label, LONG)
  await waitFor(async () => (await visibleText(`[data-test="${selectTest}"] .el-select__placeholder`)) === label, LONG)
}
async function shot(name) {
  await pause(400)
  await screenshot(app.client, `ai-${name}`)
}
async function runToEnd() {
  await click('[data-test="start"]')
  await waitFor(() => exec('return !!document.querySelector(\'[data-test="stop"]\')'), LONG)
  await waitFor(() => exec('return !document.querySelector(\'[data-test="stop"]\')'), 5 * LONG)
}

before(async () => {
  makeFolders()
  app = await startApp()
  await waitFor(() => exec('return !!document.querySelector(".app-root .menu-item")'), LONG)
  await exec(`localStorage.setItem('orvanta-settings', JSON.stringify({ language: 'zh-CN', theme: 'light', closeAction: 'exit' }))
    localStorage.setItem('orvanta-rate-last', String(Date.now()))
    localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[0], name: '照片 2024' }]))
    localStorage.setItem('orvanta-output-dir', JSON.stringify(arguments[1]))
    window.__beforeReload = true
    location.reload()`, [work, out])
  await waitFor(() => exec('return !window.__beforeReload && !!document.querySelector(".menu-item")'), LONG)
  await pause(500)
  await closeNotes()
})
after(async () => {
  if (app) await app.stop()
})

test('the colour classifier is added on the settings page as the user\'s own model and chosen', async () => {
  await goTo('settings')
  await click('[data-test="add-model"]')
  await call('test_dialog_answer', { path: modelFile })
  await click('[data-test="browse"]')
  await waitFor(() => exec('return document.querySelector(\'.el-dialog input[data-test="model-name"]\')?.value === "colour"'), LONG)
  await click('[data-test="add-confirm"]')
  await waitForNote('模型添加成功')
  await click('[data-test="custom-model"] [data-test="set-default"]')
  await closeNotes()
  await goTo('ai-classify')
  await waitFor(async () => (await visibleText('[data-test="model-name"]')) === 'colour', LONG)
  await shot('before')
})

let personNames = []
test('hybrid: faces first, then the colour pictures classified into their folders', async () => {
  await runToEnd()
  personNames = await texts('[data-test="person-name"]')
  assert.ok(personNames.length >= 2, JSON.stringify(personNames))
  const faceCount = await exec(`return new Set([...document.querySelectorAll('[data-test="face"]')].map((e) => e.title)).size`)
  assert.equal(faceCount, faces.length)
  await waitForNote(`混合模式 - ${faceCount} 张人脸, 3 张内容分类`)
  // the face thumbnails are shown
  await waitFor(() => exec('return [...document.querySelectorAll(\'[data-test="face"] img\')].every((i) => i.complete && i.naturalWidth > 0) && document.querySelectorAll(\'[data-test="face"] img\').length > 0'), LONG)
  // only the pictures without a person were classified; the copies are there, the sources stay
  assert.deepEqual(files(out), ['Granny_Smith', 'jean', 'strawberry'])
  assert.deepEqual(files(path.join(out, 'strawberry')), ['red.png'])
  assert.deepEqual(files(path.join(out, 'Granny_Smith')), ['green.png'])
  assert.deepEqual(files(path.join(out, 'jean')), ['blue.png'])
  assert.ok(fs.existsSync(path.join(work, 'colours', 'red.png')))
  assert.deepEqual((await texts('[data-test="legend-row"] .ai-legend-name')).sort(), ['Granny_Smith', 'jean', 'strawberry'])
  await waitFor(() => exec('return !!document.querySelector(\'[data-test="chart"] canvas\')'), LONG)
  await shot('hybrid-zh-CN-light')
})

// The settings page's add-model dialog, opened and cancelled: each label's text makes one line box.
async function addModelLabelsOnOneLine(lang) {
  await click('[data-test="add-model"]')
  const form = '.el-dialog .add-model-form'
  await waitFor(() => exec('return document.querySelector(arguments[0])?.offsetParent != null', [form]), LONG)
  await pause(400) // the dialog zooms in
  const lines = JSON.parse(await exec(`return JSON.stringify([...document.querySelectorAll(arguments[0] + ' .el-form-item__label')].map((l) => {
    const r = document.createRange()
    r.selectNodeContents(l)
    return [l.textContent.trim(), new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size]
  }))`, [form]))
  await shot(`add-model-${lang}`)
  assert.equal(lines.length, 2, JSON.stringify(lines))
  for (const [label, n] of lines) assert.equal(n, 1, `${lang}: "${label}" takes ${n} lines`)
  await click('[data-test="add-cancel"]')
  await waitFor(() => exec('return document.querySelector(arguments[0])?.offsetParent == null', [form]), LONG)
}

test('the page in the three languages and both themes', async () => {
  await closeNotes()
  for (const [lang, label] of [['zh-TW', '繁體中文'], ['en', 'English'], ['zh-CN', '简体中文']]) {
    for (const theme of ['dark', 'light']) {
      await goTo('settings')
      const dark = await exec('return document.documentElement.dataset.theme === "dark"')
      if (dark !== (theme === 'dark')) await click('[data-test="theme"]')
      await waitFor(() => exec('return (document.documentElement.dataset.theme === "dark") === arguments[0]', [theme === 'dark']), LONG)
      if ((await exec('return document.documentElement.lang')) !== lang) await choose('language', label)
      await waitFor(() => exec('return document.documentElement.lang === arguments[0]', [lang]), LONG)
      await closeNotes()
      if (theme === 'light') await addModelLabelsOnOneLine(lang)
      await goTo('ai-classify')
      await shot(`results-${lang}-${theme}`)
    }
  }
})

test('rename a person, merge two, archive each person\'s photos', async () => {
  // rename through the prompt
  await click('[data-test="rename"]')
  await waitFor(() => exec('return !!document.querySelector(".el-message-box input")'), LONG)
  await exec(`const i = document.querySelector('.el-message-box input'); i.value = '  奶奶  '; i.dispatchEvent(new Event('input'))`)
  await shot('rename-prompt')
  await click('.el-message-box__btns .el-button--primary')
  await waitFor(async () => (await texts('[data-test="person-name"]')).includes('奶奶'), LONG)
  const stored = () => JSON.parse(fs.readFileSync(facesJson, 'utf8'))
  assert.deepEqual(stored().filter((p) => p.name === '奶奶').map((p) => p.confirmed), [true])
  const afterRename = await texts('[data-test="person-name"]')
  // merge the second person into the renamed one
  const source = afterRename.find((n) => n !== '奶奶')
  const sourcePhotos = await exec(`const cards = [...document.querySelectorAll('[data-test="person"]')]
    const card = cards.find((c) => c.querySelector('[data-test="person-name"]').textContent.trim() === arguments[0])
    card.querySelector('[data-test="merge"]').click()
    return card.querySelectorAll('[data-test="face"]').length`, [source])
  const targetBefore = await exec(`return [...document.querySelectorAll('[data-test="person"]')]
    .find((c) => c.querySelector('[data-test="person-name"]').textContent.trim() === '奶奶').querySelectorAll('[data-test="face"]').length`)
  await choose('merge-target', '奶奶')
  await shot('merge-dialog')
  await click('[data-test="merge-confirm"]')
  await waitFor(async () => !(await texts('[data-test="person-name"]')).includes(source), LONG)
  const merged = await exec(`return [...document.querySelectorAll('[data-test="person"]')]
    .find((c) => c.querySelector('[data-test="person-name"]').textContent.trim() === '奶奶').querySelectorAll('[data-test="face"]').length`)
  assert.equal(merged, targetBefore + sourcePhotos)
  assert.deepEqual(stored().filter((p) => p.name === source), [])
  assert.equal(stored().length, personNames.length - 1)
  // archive: one folder per person with copies of its photos
  await closeNotes()
  const groups = await exec(`return JSON.stringify([...document.querySelectorAll('[data-test="person"]')].map((c) => ({
    name: c.querySelector('[data-test="person-name"]').textContent.trim(),
    files: [...c.querySelectorAll('[data-test="face"]')].map((f) => f.title.split('/').pop()) })))`).then(JSON.parse)
  await click('[data-test="archive"]')
  const total = groups.reduce((a, g) => a + g.files.length, 0)
  await waitForNote(`已按人物归档 ${total} 个文件`)
  for (const g of groups) {
    const got = files(path.join(out, g.name))
    assert.equal(got.length, g.files.length, `${g.name}: ${got}`)
  }
  await shot('archived')
  const log = (await call('query_logs_by_date', { date: today() })).map((e) => e.action)
  assert.ok(log.includes('人物改名: 奶奶'), log.join('\n'))
  assert.ok(log.includes(`人物合并: ${source} → 奶奶`), log.join('\n'))
  assert.ok(log.includes(`按人物归档: 成功 ${total}/${total} 个文件, 保存位置: ${out}`), log.join('\n'))
  assert.ok(log.some((a) => a.startsWith('开始混合模式分类\n参数:\n  模型: colour\n  置信度阈值: 0.15\n  图片数量: 6\n')), log.join('\n'))
})

test('a long content run stops when asked', async () => {
  await closeNotes()
  await exec(`localStorage.setItem('orvanta-work-dirs', JSON.stringify([{ path: arguments[0], name: 'many' }]))`, [many])
  // the shell reads the folders at start; the home page shows them again after a reload
  await exec('window.__beforeReload = true; location.reload()')
  await waitFor(() => exec('return !window.__beforeReload && !!document.querySelector(".menu-item")'), LONG)
  await pause(500)
  await closeNotes()
  await goTo('ai-classify')
  await choose('mode', '内容分类')
  await click('[data-test="start"]')
  await waitFor(async () => {
    const n = Number((await visibleText('[data-test="scanned"]'))?.match(/\d+/)?.[0] ?? 0)
    return n >= 20
  }, LONG)
  await shot('stopping')
  await click('[data-test="stop"]')
  await waitFor(async () => (await notes()).filter((n) => n === '分类操作已取消').length === 2, LONG)
  await waitFor(() => exec('return !document.querySelector(\'[data-test="stop"]\')'), LONG)
  const copied = files(path.join(out, 'strawberry')).filter((f) => /^r\d+\.png$/.test(f)).length
  assert.ok(copied > 1 && copied < COPIES, `copied ${copied}`)
  await shot('stopped')
})
