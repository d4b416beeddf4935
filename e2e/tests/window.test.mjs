import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { appBinary, appEnv, invoke, screenshot, startApp, waitFor } from './harness.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitFor(() => app.client.executeScript(
    'const s = document.getElementById("status"); return !!s && s.textContent === "bridge ready"', []));
  // Let the first frame reach the screen before the screenshot.
  await new Promise((r) => setTimeout(r, 500));
});
after(async () => { if (app) await app.stop(); });

test('the page loads under its policy, sent as a response header with fresh nonces', async () => {
  const c = app.client;
  assert.equal(await c.getTitle(), 'Orvanta');
  assert.equal(await c.getUrl(), 'orvanta://localhost/');
  await screenshot(c, 'page');

  const headers = await c.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.all([fetch('orvanta://localhost/'), fetch('orvanta://localhost/settings'), fetch('orvanta://localhost/js/placeholder.js')])
       .then((rs) => done(rs.map((r) => [r.headers.get('content-security-policy'), r.headers.get('content-type')])),
             (e) => done(String(e)));`, []);
  assert.ok(Array.isArray(headers), String(headers));
  const [[page, pageType], [fallback], [script, scriptType]] = headers;
  assert.match(page, /style-src 'self' 'unsafe-inline' 'nonce-\d+';/);
  assert.match(page, /script-src 'self';/);
  assert.match(pageType, /^text\/html/);
  assert.match(fallback, /'nonce-\d+'/);
  assert.notEqual(page.match(/nonce-(\d+)/)[1], fallback.match(/nonce-(\d+)/)[1]);
  assert.equal(script, null);
  assert.match(scriptType, /^text\/javascript/);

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
     img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';`, []);
  assert.deepEqual(policy, { eval: 'blocked', inline: 'blocked', dataImage: 'loaded' });
});

test('commands answer through the bridge', async () => {
  const c = app.client;
  assert.deepEqual(await invoke(c, 'x', {}), { ok: false, error: 'Command x not found' });
  assert.deepEqual(await invoke(c, 'cancel_operation', {}), {
    ok: true,
    value: { cancelled: true, message: '操作已取消' },
  });
  // A text full of quotes, a closing script tag, U+2028 and backticks goes out and comes back
  // unchanged inside the refusal.
  const hostile = 'ftp://"\'</script>\u2028`${x}`\\';
  assert.deepEqual(await invoke(c, 'open_url', { url: hostile }), { ok: false, error: `不支持的链接: ${hostile}` });
  assert.deepEqual(await invoke(c, 'shell:window.setSize', { width: 10 }), {
    ok: false,
    error: 'Command shell:window.setSize not allowed by ACL',
  });
  assert.deepEqual(await invoke(c, 'shell:app.getVersion'), { ok: true, value: '1.0.0' });
});

test('window operations, events, and a second launch that brings the window back', async () => {
  const c = app.client;
  // The size change arrives as an event.
  await c.executeScript(
    `window.__resized = [];
     window.__ORVANTA_IPC__.listen('window:resized', (e) => window.__resized.push(e.payload));`, []);
  assert.deepEqual(await invoke(c, 'shell:window.maximize'), { ok: true, value: null });
  const size = await waitFor(() => c.executeScript('return JSON.stringify(window.__resized.at(-1) || null)', [])
    .then((t) => JSON.parse(t)));
  assert.ok(size.width > 1280 && size.height > 800, JSON.stringify(size));
  await invoke(c, 'shell:window.unmaximize');

  assert.deepEqual(await invoke(c, 'shell:window.hide'), { ok: true, value: null });
  assert.deepEqual(await invoke(c, 'shell:window.isVisible'), { ok: true, value: false });
  const second = spawnSync(appBinary, [], { env: { ...appEnv, ORVANTA_AUTOMATION: '' }, timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  await waitFor(async () => (await invoke(c, 'shell:window.isVisible')).value === true);
  await screenshot(c, 'after-second-launch');
});
