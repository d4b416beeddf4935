// Stand-in page until the front end is built: shows that the page, its policy and the bridge
// are in place.
(function () {
  var app = document.getElementById('app')
  function el(tag, cls, text) {
    var e = document.createElement(tag)
    if (cls) e.className = cls
    if (text) e.textContent = text
    app.appendChild(e)
    return e
  }
  el('div', 'bar', 'Orvanta')
  el('h1', '', 'Orvanta')
  el('p', '', '一站式全域文件治理与数字化资产规整工具')
  var ipc = window.__ORVANTA_IPC__
  el('div', '', '').id = 'status'
  document.getElementById('status').textContent = ipc ? 'bridge ready' : 'bridge missing'
})()
