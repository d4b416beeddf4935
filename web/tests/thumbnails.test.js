import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { requestThumbnail, resetThumbnails } from '../src/shell/thumbnails.js'

const bridge = () => window.__ORVANTA_IPC__
const batches = () => bridge().callsOf('get_thumbnails_batch').map((a) => a.paths)

beforeEach(() => {
  resetThumbnails()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

function answerAll() {
  bridge().answer('get_thumbnails_batch', ({ paths }) => Object.fromEntries(paths.map((p) => [p, `data:${p}`])))
}

describe('thumbnail batching', () => {
  it('gathers requests for 30 ms, keeps one batch in flight and sends late ones next', async () => {
    let release
    bridge().answer('get_thumbnails_batch', ({ paths }) => new Promise((r) => { release = () => r(Object.fromEntries(paths.map((p) => [p, `data:${p}`]))) }))
    const first = ['a', 'b', 'c', 'a'].map((p) => requestThumbnail(p))
    await vi.advanceTimersByTimeAsync(29)
    expect(batches()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(batches()).toEqual([['a', 'b', 'c']])
    const late = requestThumbnail('d')
    await vi.advanceTimersByTimeAsync(100)
    expect(batches()).toHaveLength(1)
    release()
    expect(await Promise.all(first)).toEqual(['data:a', 'data:b', 'data:c', 'data:a'])
    await vi.advanceTimersByTimeAsync(30)
    expect(batches()).toEqual([['a', 'b', 'c'], ['d']])
    release()
    expect(await late).toBe('data:d')
    expect(await requestThumbnail('a')).toBe('data:a')
    expect(batches()).toHaveLength(2)
  })

  it('fails only the waiters of a missing path, or of a failed batch', async () => {
    bridge().answer('get_thumbnails_batch', () => ({ ok: 'data:ok' }))
    const ok = requestThumbnail('ok')
    const missing = requestThumbnail('missing').catch((e) => e.message)
    await vi.advanceTimersByTimeAsync(30)
    expect(await ok).toBe('data:ok')
    expect(await missing).toBe('缩略图生成失败')

    bridge().answer('get_thumbnails_batch', () => { throw '解码失败' })
    const failed = requestThumbnail('x').catch((e) => e)
    await vi.advanceTimersByTimeAsync(30)
    expect(await failed).toBe('解码失败')
    answerAll()
    const retry = requestThumbnail('x')
    await vi.advanceTimersByTimeAsync(30)
    expect(await retry).toBe('data:x')
  })

  it('keeps the 300 most recently used thumbnails', async () => {
    answerAll()
    const fill = Array.from({ length: 300 }, (_, i) => requestThumbnail(`p${i}`))
    await vi.advanceTimersByTimeAsync(30)
    await Promise.all(fill)
    await requestThumbnail('p0') // p0 becomes the most recent; p1 is now the oldest
    const extra = requestThumbnail('p300')
    await vi.advanceTimersByTimeAsync(30)
    await extra
    expect(batches()).toHaveLength(2)
    await requestThumbnail('p0')
    expect(batches()).toHaveLength(2)
    const evicted = requestThumbnail('p1')
    await vi.advanceTimersByTimeAsync(30)
    await evicted
    expect(batches().at(-1)).toEqual(['p1'])
  })

  it('sends ten requests spread over the first 30 ms as one call', async () => {
    answerAll()
    const waiting = []
    for (let i = 0; i < 10; i++) {
      waiting.push(requestThumbnail(`/p/${i}.jpg`))
      await vi.advanceTimersByTimeAsync(3) // the last one comes 27 ms after the first
    }
    await vi.advanceTimersByTimeAsync(3)
    expect(batches()).toEqual([Array.from({ length: 10 }, (_, i) => `/p/${i}.jpg`)])
    expect(await Promise.all(waiting)).toEqual(Array.from({ length: 10 }, (_, i) => `data:/p/${i}.jpg`))
  })

  it('asks again for a path that was requested while it was in flight, and both get it', async () => {
    let release
    bridge().answer('get_thumbnails_batch', ({ paths }) => new Promise((r) => { release = () => r(Object.fromEntries(paths.map((p) => [p, `data:${p}`]))) }))
    const first = requestThumbnail('a')
    await vi.advanceTimersByTimeAsync(30)
    const again = requestThumbnail('a')
    release()
    expect(await first).toBe('data:a')
    await vi.advanceTimersByTimeAsync(30)
    expect(batches()).toEqual([['a'], ['a']])
    release()
    expect(await again).toBe('data:a')
  })

  it('takes an empty answer for a path as none, and keeps nothing of it', async () => {
    bridge().answer('get_thumbnails_batch', () => ({ a: '', b: null }))
    const a = requestThumbnail('a').catch((e) => e.message)
    const b = requestThumbnail('b').catch((e) => e.message)
    await vi.advanceTimersByTimeAsync(30)
    expect([await a, await b]).toEqual(['缩略图生成失败', '缩略图生成失败'])
    answerAll()
    const retry = requestThumbnail('a')
    await vi.advanceTimersByTimeAsync(30)
    expect(await retry).toBe('data:a')
    expect(batches()).toEqual([['a', 'b'], ['a']])
  })

  it('evicts the least recently used of 300 when the 301st arrives, one per insertion', async () => {
    answerAll()
    const fill = Array.from({ length: 301 }, (_, i) => requestThumbnail(`q${i}`))
    await vi.advanceTimersByTimeAsync(30)
    await Promise.all(fill)
    expect(batches()).toHaveLength(1)
    // q0 went when q300 came in; q1 is still there
    await requestThumbnail('q1')
    expect(batches()).toHaveLength(1)
    const q0 = requestThumbnail('q0')
    await vi.advanceTimersByTimeAsync(30)
    await q0
    expect(batches().at(-1)).toEqual(['q0'])
  })
})
