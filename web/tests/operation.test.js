import { describe, expect, it, vi, beforeEach } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { isCancelledError, useBackendEvent, useOperation, useResultStats } from '../src/shell/operation.js'
import * as notifyModule from '../src/shell/notify.js'
import { flush } from './fakeBridge.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

// Mounts a page-like component that calls useOperation under a shared busy flag.
function mountOperation(options, isProcessing = ref(false)) {
  let api
  const Page = defineComponent({
    setup() {
      api = useOperation(options)
      return () => h('div')
    },
  })
  const wrapper = mount(Page, { global: { provide: { isProcessing } } })
  return { api, wrapper, isProcessing }
}

const bridge = () => window.__ORVANTA_IPC__

beforeEach(() => notifyModule.notify.mockClear())

describe('isCancelledError', () => {
  it.each([
    ['[CANCELLED] 用户已取消操作', true],
    ['任务执行异常: [CANCELLED] x', true],
    [new Error('[CANCELLED] stop'), true],
    ['cancelled', false],
    [new Error('磁盘已满'), false],
    [undefined, false],
    [{ toString: () => '[CANCELLED]' }, true],
  ])('%s → %s', (err, expected) => {
    expect(isCancelledError(err)).toBe(expected)
  })
})

describe('useOperation.run', () => {
  it('runs the task, hands the result to onSuccess and clears the busy flags', async () => {
    const { api, isProcessing } = mountOperation({ scope: 'organize', initialProgress: () => ({ total: 0 }) })
    let seenBusy
    const onSuccess = vi.fn()
    const result = await api.run(async () => {
      seenBusy = [api.running.value, isProcessing.value]
      return [1, 2]
    }, { onSuccess })
    expect(seenBusy).toEqual([true, true])
    expect(result).toEqual([1, 2])
    expect(onSuccess).toHaveBeenCalledWith([1, 2])
    expect(api.running.value).toBe(false)
    expect(isProcessing.value).toBe(false)
  })

  it('refuses silently while another page runs, and on a double start', async () => {
    const busy = ref(true)
    const other = mountOperation({ scope: 'rename' }, busy)
    const task = vi.fn(async () => 1)
    expect(await other.api.run(task)).toBeUndefined()
    expect(task).not.toHaveBeenCalled()
    expect(busy.value).toBe(true)
    expect(other.api.running.value).toBe(false)

    const shared = ref(false)
    const a = mountOperation({ scope: 'organize' }, shared)
    const b = mountOperation({ scope: 'rename' }, shared)
    let release
    const first = a.api.run(() => new Promise((r) => { release = r }))
    const second = a.api.run(task)
    const third = b.api.run(task)
    expect(await second).toBeUndefined()
    expect(await third).toBeUndefined()
    release('done')
    expect(await first).toBe('done')
    expect(task).not.toHaveBeenCalled()
    expect(shared.value).toBe(false)
    expect(notifyModule.notify).not.toHaveBeenCalled()
  })

  it.each([
    ['a cancelled text', '[CANCELLED] 用户已取消操作', 'cancelled'],
    ['a cancelled Error', new Error('任务执行异常: [CANCELLED]'), 'cancelled'],
    ['an error text', '非法目录（必须是绝对路径）: x', 'error:非法目录（必须是绝对路径）: x'],
    ['an Error', new Error('boom'), 'error:boom'],
  ])('a task rejected with %s', async (_n, rejection, expected) => {
    const { api, isProcessing } = mountOperation({ scope: 'organize' })
    const seen = []
    const out = await api.run(() => Promise.reject(rejection), {
      onSuccess: () => seen.push('success'),
      onCancelled: () => seen.push('cancelled'),
      onError: (text) => seen.push(`error:${text}`),
    })
    expect(out).toBeUndefined()
    expect(seen).toEqual([expected])
    expect(isProcessing.value).toBe(false)
    expect(api.running.value).toBe(false)
  })

  it('treats a throwing onSuccess as an error and still clears the flags', async () => {
    const { api, isProcessing } = mountOperation({ scope: 'organize' })
    const onError = vi.fn()
    await api.run(async () => 5, { onSuccess: () => { throw new Error('render failed') }, onError })
    expect(onError).toHaveBeenCalledWith('render failed')
    expect(isProcessing.value).toBe(false)
    expect(await api.run(async () => 6)).toBe(6)
  })

  it('follows the progress events of its page and resets progress on start', async () => {
    const onProgress = vi.fn()
    const { api, wrapper } = mountOperation({
      scope: ['duplicate-clean', 'move'],
      event: ['duplicate-clean-progress', 'move-progress'],
      initialProgress: () => ({ total: 0, processed: 0 }),
      onProgress,
    })
    await flush()
    bridge().emit('move-progress', { total: 4, processed: 1 })
    expect(api.progress.value).toEqual({ total: 4, processed: 1 })
    expect(onProgress).toHaveBeenCalledWith({ total: 4, processed: 1 })
    await api.run(async () => {
      expect(api.progress.value).toEqual({ total: 0, processed: 0 })
    })
    wrapper.unmount()
    expect(bridge().listenerCount('move-progress')).toBe(0)
    expect(bridge().listenerCount('duplicate-clean-progress')).toBe(0)
  })
})

describe('useOperation.cancel', () => {
  const texts = { title: '提示', message: '正在停止…', errorTitle: '错误', failed: (e) => `停止失败: ${e}` }

  it('cancels every scope at once and confirms', async () => {
    const { api } = mountOperation({ scope: ['duplicate-clean', 'move'] })
    await api.cancel(texts)
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'duplicate-clean' }, { scope: 'move' }])
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'info', title: '提示', message: '正在停止…' })
  })

  it('reports a failed cancel through the page text', async () => {
    bridge().answer('cancel_operation', () => { throw '通道已关闭' })
    const { api } = mountOperation({ scope: 'organize' })
    await api.cancel(texts)
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'error', title: '错误', message: '停止失败: 通道已关闭' })
  })
})

describe('useBackendEvent', () => {
  it('unsubscribes at once when the subscription completes after unmount', async () => {
    let resolveListen
    const off = vi.fn()
    bridge().listen = () => new Promise((r) => { resolveListen = r })
    const Page = defineComponent({ setup() { useBackendEvent('x-progress', () => {}); return () => h('div') } })
    const wrapper = mount(Page)
    wrapper.unmount()
    resolveListen(off)
    await flush()
    expect(off).toHaveBeenCalledTimes(1)
  })

  it('passes payloads while mounted and stops after unmount', async () => {
    const seen = []
    const Page = defineComponent({ setup() { useBackendEvent('tick', (p) => seen.push(p)); return () => h('div') } })
    const wrapper = mount(Page)
    await flush()
    bridge().emit('tick', 1)
    wrapper.unmount()
    bridge().emit('tick', 2)
    expect(seen).toEqual([1])
  })
})

describe('useResultStats', () => {
  it('splits rows by success and follows the list', () => {
    const rows = ref([{ success: true, n: 1 }, { success: false, n: 2 }, { n: 3 }, { success: true, n: 4 }])
    const s = useResultStats(rows)
    expect([s.successCount.value, s.failCount.value]).toEqual([2, 2])
    expect(s.successResults.value.map((r) => r.n)).toEqual([1, 4])
    expect(s.failResults.value.map((r) => r.n)).toEqual([2, 3])
    rows.value = [{ success: true }]
    expect([s.successCount.value, s.failCount.value]).toEqual([1, 0])
  })
})
