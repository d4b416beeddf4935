import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import { after, afterEach, before, test } from 'node:test'

import { appBinary, appEnv, invoke, screenshot, startApp, waitFor } from './harness.mjs'

// Processes of the application binary under test.
function runningApps() {
  const target = fs.realpathSync(appBinary)
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readlinkSync(`/proc/${p}/exe`) === target } catch { return false }
  })
}

let app
before(async () => {
  app = await startApp()
  // Whichever page is embedded (the front end or the placeholder), it has mounted something.
  await waitFor(() => app.client.executeScript(
    'const a = document.getElementById("app"); return document.readyState === "complete" && !!window.__ORVANTA_IPC__ && !!a && a.children.length > 0', []), 20000)
  // Let the first frame reach the screen before the screenshot.
  await new Promise((r) => setTimeout(r, 500))
})
after(async () => { if (app) await app.stop() })
// One screenshot per test, named after it (none once the window is gone).
afterEach(async (t) => {
  const name = t.name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60)
  try { await screenshot(app.client, `window-${name}`) } catch { /* the application has ended */ }
})

test('the page loads under its policy, sent as a response header with fresh nonces', async () => {
  const c = app.client
  assert.equal(await c.getTitle(), 'Orvanta')
  assert.equal(await c.getUrl(), 'orvanta://localhost/')
  assert.deepEqual(await invoke(c, 'shell:window.innerSize'), { ok: true, value: { width: 1280, height: 800 } })
  await screenshot(c, 'page')

  const loads = await c.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const script = document.querySelector('script[src]').src;
     const get = (u) => fetch(u).then(async (r) => ({
       csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'), body: await r.text() }));
     Promise.all([get('orvanta://localhost/'), get('orvanta://localhost/settings'), get(script)])
       .then((rs) => done(JSON.stringify(rs)), (e) => done(JSON.stringify(String(e))));`, [])
  const parsed = JSON.parse(loads)
  assert.ok(Array.isArray(parsed), String(parsed))
  const [page, fallback, script] = parsed
  assert.match(page.type, /^text\/html/)
  assert.match(page.csp, /script-src 'self'[ ;]/)
  assert.match(page.csp, /default-src 'self';/)
  const withoutNonces = (body) => body.replace(/nonce="\d+"/g, 'nonce=""')
  assert.equal(withoutNonces(page.body), withoutNonces(fallback.body))  // an unknown path serves the page
  // Every nonce placeholder of the page got its own number, listed in the header of that answer.
  for (const load of [page, fallback]) {
    for (const [, n] of load.body.matchAll(/nonce="(\d+)"/g)) assert.ok(load.csp.includes(`'nonce-${n}'`), load.csp)
    assert.ok(!load.body.includes('__ORVANTA_'), 'placeholder left in the page')
  }
  const nonces = (l) => [...l.csp.matchAll(/'nonce-(\d+)'/g)].map((m) => m[1])
  if (nonces(page).length > 0) assert.notDeepEqual(nonces(page), nonces(fallback))
  assert.equal(script.csp, null)
  assert.match(script.type, /^text\/javascript/)

  const policy = await c.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const result = {};
     try { (0, eval)('1'); result.eval = 'ran'; } catch (e) { result.eval = 'blocked'; }
     const s = document.createElement('script');
     s.textContent = 'window.__inlineRan = true;';
     document.head.appendChild(s);
     result.inline = window.__inlineRan ? 'ran' : 'blocked';
     const img = new Image();
     img.onload = () => { result.dataImage = 'loaded'; done(result); };
     img.onerror = () => { result.dataImage = 'blocked'; done(result); };
     img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';`, [])
  assert.deepEqual(policy, { eval: 'blocked', inline: 'blocked', dataImage: 'loaded' })
})

test('commands answer through the bridge', async () => {
  const c = app.client
  assert.deepEqual(await invoke(c, 'x', {}), { ok: false, error: 'Command x not found' })
  assert.deepEqual(await invoke(c, 'cancel_operation', {}), {
    ok: true,
    value: { cancelled: true, message: '操作已取消' },
  })
  // A text full of quotes, a closing script tag, U+2028 and backticks goes out and comes back
  // unchanged inside the refusal.
  const hostile = 'ftp://"\'</script>\u2028`${x}`\\'
  assert.deepEqual(await invoke(c, 'open_url', { url: hostile }), { ok: false, error: `不支持的链接: ${hostile}` })
  assert.deepEqual(await invoke(c, 'shell:window.setSize', { width: 10 }), {
    ok: false,
    error: 'Command shell:window.setSize not allowed by ACL',
  })
  assert.deepEqual(await invoke(c, 'shell:app.getVersion'), { ok: true, value: '1.0.0' })
  // This session has no tray host, so the close action "tray" must not hide the window.
  assert.deepEqual(await invoke(c, 'shell:tray.isAvailable'), { ok: true, value: false })
})

test('window operations, events, and a second launch that brings the window back', async () => {
  const c = app.client
  // The size change arrives as an event.
  await c.executeScript(
    `window.__resized = [];
     window.__ORVANTA_IPC__.listen('window:resized', (e) => window.__resized.push(e.payload));`, [])
  assert.deepEqual(await invoke(c, 'shell:window.maximize'), { ok: true, value: null })
  const size = await waitFor(() => c.executeScript('return JSON.stringify(window.__resized.at(-1) || null)', [])
    .then((t) => JSON.parse(t)))
  assert.ok(size.width > 1280 && size.height > 800, JSON.stringify(size))
  await invoke(c, 'shell:window.unmaximize')

  assert.deepEqual(await invoke(c, 'shell:window.minimize'), { ok: true, value: null })
  await waitFor(async () => (await invoke(c, 'shell:window.isMinimized')).value === true)
  assert.deepEqual(await invoke(c, 'shell:window.hide'), { ok: true, value: null })
  assert.deepEqual(await invoke(c, 'shell:window.isVisible'), { ok: true, value: false })
  const second = spawnSync(appBinary, [], { env: { ...appEnv, ORVANTA_AUTOMATION: '' }, timeout: 20000 })
  assert.equal(second.status, 0, String(second.stderr))
  await waitFor(async () => (await invoke(c, 'shell:window.isVisible')).value === true)
  await waitFor(async () => (await invoke(c, 'shell:window.isMinimized')).value === false)
  await screenshot(c, 'after-second-launch')
})

// Starts test_long_job without waiting; its answer and its events collect on the page.
async function startJob(c, steps, label) {
  await c.executeScript(
    `window.__job = null; window.__progress = []; window.__blocked = 0;
     if (!window.__listening) {
       window.__listening = true;
       window.__ORVANTA_IPC__.listen('test-progress', (e) => window.__progress.push(e.payload));
       window.__ORVANTA_IPC__.listen('tray-quit-blocked', (e) => { window.__blocked += 1; });
     }
     window.__ORVANTA_IPC__.invoke('test_long_job', { steps: arguments[0], label: arguments[1] })
       .then((value) => { window.__job = { ok: true, value }; }, (error) => { window.__job = { ok: false, error }; });`,
    [steps, label])
}
const pageState = (c) => c.executeScript(
  'return JSON.stringify({ job: window.__job, progress: window.__progress, blocked: window.__blocked })', [])
  .then((t) => JSON.parse(t))

test('a long job reports progress, answers, can be cancelled, and blocks closing while it runs', async () => {
  const c = app.client
  const hostile = 'q"\'</script>\u2028`${x}`\\'
  await startJob(c, 3, hostile)
  const done = await waitFor(async () => { const s = await pageState(c); return s.job && s })
  assert.deepEqual(done.job, { ok: true, value: hostile })
  assert.equal(done.progress.length, 4)
  assert.deepEqual(done.progress.at(-1), { total: 3, processed: 3, current_item: hostile, percentage: 100.0 })

  await startJob(c, 400, 'long')
  await waitFor(async () => (await pageState(c)).progress.length > 0)
  // A close request while the job runs is refused and told to the page, once per request.
  assert.deepEqual(await invoke(c, 'shell:window.close'), { ok: true, value: null })
  assert.deepEqual(await invoke(c, 'shell:window.destroy'), { ok: true, value: null })
  await waitFor(async () => (await pageState(c)).blocked === 2)
  assert.deepEqual(await invoke(c, 'shell:window.isVisible'), { ok: true, value: true })

  assert.deepEqual(await invoke(c, 'cancel_operation', { scope: 'organize' }), {
    ok: true,
    value: { cancelled: true, message: '操作已取消' },
  })
  const cancelled = await waitFor(async () => { const s = await pageState(c); return s.job && s })
  assert.deepEqual(cancelled.job, { ok: false, error: '[CANCELLED] 用户已取消操作' })
  assert.equal(cancelled.blocked, 2)
})

// The tray menu as the desktop's tray host sees it over D-Bus.
const trayPath = '/org/ayatana/NotificationItem/main_tray'
function gdbus(objectPath, method, ...args) {
  const r = spawnSync('gdbus', ['call', '--session', '--dest', 'com.orvanta.desktop', '--object-path', objectPath,
    '--method', method, '--', ...args], { encoding: 'utf8', timeout: 10000 })
  assert.equal(r.status, 0, r.stderr)
  return r.stdout
}
function trayItems() {
  const layout = gdbus(`${trayPath}/Menu`, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]')
  return [...layout.matchAll(/<\((\d+), \{'label': <'([^']*)'>\}/g)].map((m) => ({ id: m[1], label: m[2] }))
}
function clickTray(label) {
  const item = trayItems().find((i) => i.label === label)
  gdbus(`${trayPath}/Menu`, 'com.canonical.dbusmenu.Event', item.id, 'clicked', '<int32 0>', '0')
}

test('the tray offers its five items, and each reaches the window or the page', async () => {
  const c = app.client
  assert.deepEqual(trayItems().map((i) => i.label), ['显示/隐藏窗口', '打开输出目录', '设置', '关于', '退出程序'])
  const prop = (name) => gdbus(trayPath, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name)
  assert.match(prop('Id'), /'main-tray'/)
  assert.match(prop('Title'), /'Orvanta'/)

  await c.executeScript(
    `window.__tray = [];
     for (const name of ['tray-navigate', 'tray-open-output']) {
       window.__ORVANTA_IPC__.listen(name, (e) => window.__tray.push([e.event, e.payload]));
     }`, [])
  clickTray('设置')
  clickTray('关于')
  clickTray('打开输出目录')
  const tray = await waitFor(async () => {
    const t = JSON.parse(await c.executeScript('return JSON.stringify(window.__tray)', []))
    return t.length === 3 && t
  })
  assert.deepEqual(tray, [['tray-navigate', 'settings'], ['tray-navigate', 'about'], ['tray-open-output', null]])

  clickTray('显示/隐藏窗口')
  await waitFor(async () => (await invoke(c, 'shell:window.isVisible')).value === false)
  clickTray('显示/隐藏窗口')
  await waitFor(async () => (await invoke(c, 'shell:window.isVisible')).value === true)

  // Quit is refused while a job runs.
  await startJob(c, 400, 'long')
  await waitFor(async () => (await pageState(c)).progress.length > 0)
  clickTray('退出程序')
  await waitFor(async () => (await pageState(c)).blocked === 1)
  assert.ok(runningApps().length > 0)
  await invoke(c, 'cancel_operation', {})
  await waitFor(async () => (await pageState(c)).job !== null)
})

test('closing with no job running ends the application', async () => {
  const c = app.client
  assert.ok(runningApps().length > 0)
  // The page goes away with the window, so the call is made after the script has returned.
  await c.executeScript("setTimeout(() => window.__ORVANTA_IPC__.invoke('shell:window.close', {}), 200); return true;", [])
  await waitFor(() => runningApps().length === 0)
})
