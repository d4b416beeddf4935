// Frames inside the page: the policy refuses to load them, and a frame that exists anyway (the
// driver makes one, as an injected script could) cannot call the back end.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { invoke, screenshot, startApp, waitFor } from './harness.mjs'

const REFUSED = { ok: false, error: 'IPC calls are accepted only from the application\'s own pages' }

let app
before(async () => {
  app = await startApp()
  await waitFor(() => app.client.executeScript(
    'return document.readyState === "complete" && !!window.__ORVANTA_IPC__', []), 20000)
})
after(async () => { if (app) await app.stop() })

function localDate() {
  const d = new Date()
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

test('the policy refuses frames, of the own origin and of others', async () => {
  const c = app.client
  const seen = await c.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const violations = []
     document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI))
     for (const src of ['orvanta://localhost/', 'data:text/html,<p>x</p>', 'https://example.org/']) {
       const f = document.createElement('iframe')
       f.className = 'e2e-frame'
       f.src = src
       document.body.appendChild(f)
     }
     setTimeout(() => {
       // A frame of the own origin that had loaded would show the page's document.
       const own = document.querySelector('.e2e-frame')
       let ownPage = false
       try { ownPage = !!own.contentDocument && !!own.contentDocument.getElementById('app') } catch (e) { ownPage = false }
       document.querySelectorAll('.e2e-frame').forEach((f) => f.remove())
       done({ violations, ownPage })
     }, 1500)`, [])
  assert.equal(seen.ownPage, false)
  assert.deepEqual(seen.violations.map((v) => v.split(' ')[0]).sort(), ['frame-src', 'frame-src', 'frame-src'], JSON.stringify(seen))
})

test('a frame inside the page is refused by the back end, the top frame is answered', async () => {
  const c = app.client
  // A sandboxed frame written in place (origin "null"): its document is not fetched, so the
  // frame policy does not stop it, and the page's policy keeps script out of it. The driver's
  // script runs in it all the same.
  await c.executeScript(
    `const f = document.createElement('iframe')
     f.id = 'e2e-sandboxed'
     f.setAttribute('sandbox', 'allow-scripts')
     f.srcdoc = '<p>inside a frame</p>'
     document.body.appendChild(f)`, [])
  await waitFor(() => c.executeScript(
    `const f = document.getElementById('e2e-sandboxed')
     return !!f && !!f.contentWindow`, []))
  const frame = await c.findElement('css selector', '#e2e-sandboxed')
  await c.switchToFrame(frame)
  let inside
  try {
    inside = await c.executeAsyncScript(
      `const done = arguments[arguments.length - 1]
       const handlers = window.webkit && window.webkit.messageHandlers
       const channel = handlers && handlers.orvanta
       const info = { origin: window.origin, bridge: typeof window.__ORVANTA_IPC__, reachable: !!channel }
       if (!channel) { done(info); return }
       const post = (cmd, args) => channel.postMessage(JSON.stringify({ cmd, args }))
         .then((reply) => JSON.parse(reply), (e) => ({ rejected: String(e) }))
       Promise.all([
         post('get_app_settings', {}),
         post('write_event', { action: 'e2e written from a frame', size: 1 }),
         post('shell:window.minimize', {}),
       ]).then((answers) => done({ ...info, answers }))`, [])
  } finally {
    await c.switchToParentFrame()
  }
  assert.equal(inside.origin, 'null')
  assert.equal(inside.bridge, 'undefined')  // the bridge is the top frame's alone
  // The message handler itself is reachable from any frame; the back end refuses the calls.
  assert.equal(inside.reachable, true)
  assert.deepEqual(inside.answers, [REFUSED, REFUSED, REFUSED])

  // Nothing was stored; the top frame is answered as before.
  const entries = await invoke(c, 'query_logs_by_date', { date: localDate() })
  assert.equal(entries.ok, true, JSON.stringify(entries))
  assert.ok(!JSON.stringify(entries.value).includes('written from a frame'), JSON.stringify(entries.value))
  assert.equal((await invoke(c, 'get_app_settings')).ok, true)
  assert.deepEqual(await invoke(c, 'shell:window.isMinimized'), { ok: true, value: false })
  await screenshot(c, 'frames-after-refusal')
  await c.executeScript('document.getElementById("e2e-sandboxed").remove()', [])
})
