import { afterEach, describe, expect, it } from 'vitest'
import { notify } from '../src/shell/notify.js'

afterEach(() => { document.body.innerHTML = '' })

describe('notifications', () => {
  it.each([
    ['a short notice', { type: 'success', title: 'ok', message: 'done' }],
    ['a notice that stays until closed', { type: 'info', title: 'update', message: '1.2.0', duration: 0 }],
  ])('show %s at the bottom right, away from the window buttons at the top right', (_what, opts) => {
    const handle = notify(opts)
    const [el] = document.querySelectorAll('.el-notification')
    expect(el.classList.contains('right')).toBe(true)
    expect(el.style.bottom).not.toBe('')
    expect(el.style.top).toBe('')
    expect(el.textContent).toContain(opts.message)
    handle.close()
  })
})
