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
})
