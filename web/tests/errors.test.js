import { describe, expect, it } from 'vitest'
import { cutText, describeError, recordComponentError, recordUnhandledRejection } from '../src/shell/errors.js'
import { installPageGuards } from '../src/shell/guards.js'
import { flush } from './fakeBridge.js'

const written = () => window.__ORVANTA_IPC__.callsOf('write_event')

describe('front-end error recording', () => {
  it('records component errors with their place, cut to 500 units', async () => {
    const err = new Error('bad')
    err.stack = 'Error: bad\n' + 'x'.repeat(600)
    recordComponentError(err, 'render function')
    await flush()
    const [entry] = written()
    expect(entry.size).toBe(0)
    expect(entry.action.startsWith('前端错误(render function): Error: bad\n')).toBe(true)
    expect(entry.action).toHaveLength(500)
  })

  it.each([
    [undefined, '未处理Promise拒绝: undefined'],
    ['plain text', '未处理Promise拒绝: plain text'],
    [{ message: 'only a message' }, '未处理Promise拒绝: only a message'],
    [42, '未处理Promise拒绝: 42'],
  ])('records an unhandled rejection of %j', async (reason, text) => {
    recordUnhandledRejection(reason)
    await flush()
    expect(written().at(-1).action).toBe(text)
  })

  it.each([
    ['a stack without the message, as WebKit gives it', { name: 'Error', message: 'probe rejection', stack: '@\n@\nPromise@[native code]' },
      'Error: probe rejection\n@\n@\nPromise@[native code]'],
    ['a stack that begins with the message, as V8 gives it', { name: 'TypeError', message: 'x is null', stack: 'TypeError: x is null\n    at f (a.js:1:2)' },
      'TypeError: x is null\n    at f (a.js:1:2)'],
    ['a message without a name', { message: 'lost', stack: '@' }, 'lost\n@'],
    ['a stack without a message', { name: 'Error', message: '', stack: '@\n@' }, '@\n@'],
  ])('keeps the message and the stack of %s', async (_what, reason, text) => {
    recordUnhandledRejection(reason)
    await flush()
    expect(written().at(-1).action).toBe(`未处理Promise拒绝: ${text}`)
  })

  it('keeps the message of a real error thrown here', () => {
    const err = new Error('thrown here')
    const text = describeError(err)
    expect(text.startsWith('Error: thrown here\n')).toBe(true)
    expect(text.split('thrown here')).toHaveLength(2)
  })

  it('never leaves half of a surrogate pair at the cut', () => {
    const text = 'a'.repeat(499) + '😀' + 'tail'
    const cut = cutText(text)
    expect(cut).toHaveLength(499)
    expect(() => encodeURIComponent(cut)).not.toThrow()
    expect(cutText('a'.repeat(498) + '😀' + 'b')).toHaveLength(500)
    expect(describeError(new Error('m'))).toContain('m')
  })

  it('swallows a failing write', async () => {
    window.__ORVANTA_IPC__.answer('write_event', () => { throw 'no' })
    recordUnhandledRejection('x')
    await flush()
    expect(written()).toHaveLength(1)
  })
})

describe('page guards', () => {
  it.each([
    [{ key: 'F5' }, true], [{ key: 'r', ctrlKey: true }, true], [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'r' }, false], [{ key: 'a', ctrlKey: true }, false],
  ])('keydown %j prevented: %s', (init, prevented) => {
    const target = new EventTarget()
    installPageGuards(target)
    const ev = new KeyboardEvent('keydown', { ...init, cancelable: true })
    target.dispatchEvent(ev)
    expect(ev.defaultPrevented).toBe(prevented)
  })

  it('keeps dropped files from navigating', () => {
    const target = new EventTarget()
    installPageGuards(target)
    const ev = new Event('drop', { cancelable: true })
    target.dispatchEvent(ev)
    expect(ev.defaultPrevented).toBe(true)
  })
})
