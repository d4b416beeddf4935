import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage, t } from '../src/shell/i18n.js'
import LogViewPage from '../src/pages/log-view/LogViewPage.vue'
import LogDetailPage from '../src/pages/log-detail/LogDetailPage.vue'
import { mountPage, settle, sharedState, unmountAll } from './pageHarness.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const bridge = () => window.__ORVANTA_IPC__
const { notify, confirmBox } = notifyModule

beforeEach(() => {
  setLanguage('zh-CN')
  notify.mockReset()
  confirmBox.mockReset()
})
afterEach(() => unmountAll())

function readBlob(blob) {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(r.result)
    r.onerror = () => reject(r.error)
    r.readAsArrayBuffer(blob)
  })
}

describe('log view', () => {
  const days = [['2025-03-15', 3, 1023], ['2025-03-14', 12, 1024], ['2025-03-10', 1, 0]]

  it('lists the days newest first with counts and sizes, and reloads each time it is shown', async () => {
    bridge().answer('query_daily_summary', days)
    const p = await mountPage(LogViewPage)
    const rows = p.wrapper.findAll('[data-test="log-day"]')
    expect(rows.map((r) => r.findAll('span').slice(0, 3).map((s) => s.text()))).toEqual([
      ['2025-03-15', '3', '1023 B'],
      ['2025-03-14', '12', '1.00 KB'],
      ['2025-03-10', '1', '0 B'],
    ])
    expect(p.wrapper.find('[data-test="empty"]').exists()).toBe(false)
    expect(bridge().callsOf('query_daily_summary')).toHaveLength(1)

    bridge().answer('query_daily_summary', [['2025-03-16', 1, 10]])
    await p.hide()
    await p.show()
    expect(bridge().callsOf('query_daily_summary')).toHaveLength(2)
    expect(p.wrapper.findAll('[data-test="log-day"]')).toHaveLength(1)
  })

  it.each([
    ['no entries at all', () => []],
    ['a failed summary', () => { throw 'io error' }],
  ])('shows the heading row and the empty line for %s', async (_n, answer) => {
    bridge().answer('query_daily_summary', answer)
    const p = await mountPage(LogViewPage)
    expect(p.wrapper.find('.log-line.head').text()).toContain(t('logs.col.date'))
    expect(p.wrapper.find('[data-test="empty"]').text()).toBe(t('logs.empty'))
    expect(notify).not.toHaveBeenCalled()
  })

  it('opens a day in the detail page', async () => {
    bridge().answer('query_daily_summary', days)
    const state = sharedState({ activePanel: ref('log-view') })
    const p = await mountPage(LogViewPage, state)
    await p.wrapper.findAll('[data-test="view"]')[1].trigger('click')
    expect(state.currentLogDate.value).toBe('2025-03-14')
    expect(state.activePanel.value).toBe('log-detail')
  })

  it('deletes a confirmed day and drops its row without reloading', async () => {
    bridge().answer('query_daily_summary', days)
    bridge().answer('delete_logs_by_date', 3)
    confirmBox.mockResolvedValue('confirm')
    const p = await mountPage(LogViewPage)
    await p.wrapper.findAll('[data-test="delete"]')[0].trigger('click')
    await settle()
    expect(confirmBox).toHaveBeenCalledWith(expect.objectContaining({
      title: t('logs.confirm.deleteTitle'), message: t('logs.confirm.deleteMessage'), confirmButtonText: t('logs.confirm.ok'),
      cancelButtonText: t('logs.confirm.cancel'), type: 'warning',
    }))
    expect(bridge().callsOf('delete_logs_by_date')).toEqual([{ date: '2025-03-15' }])
    expect(notify).toHaveBeenCalledWith({ type: 'success', title: t('logs.status.success'), message: t('logs.deleted') })
    expect(p.wrapper.findAll('[data-test="log-day"]').map((r) => r.find('.date').text())).toEqual(['2025-03-14', '2025-03-10'])
    expect(bridge().callsOf('query_daily_summary')).toHaveLength(1)
  })

  it.each([
    ['cancelled', 'cancel', false],
    ['closed', 'close', false],
    ['failing box', new Error('box broke'), true],
  ])('a %s confirmation deletes nothing', async (_n, rejection, reported) => {
    bridge().answer('query_daily_summary', days)
    confirmBox.mockRejectedValue(rejection)
    const p = await mountPage(LogViewPage)
    await p.wrapper.findAll('[data-test="delete"]')[0].trigger('click')
    await settle()
    expect(bridge().callsOf('delete_logs_by_date')).toEqual([])
    expect(p.wrapper.findAll('[data-test="log-day"]')).toHaveLength(3)
    expect(notify.mock.calls.length > 0).toBe(reported)
  })

  it('reports a failed deletion with the generic text, never the back end text', async () => {
    bridge().answer('query_daily_summary', days)
    bridge().answer('delete_logs_by_date', () => { throw '删除日志失败: permission denied' })
    confirmBox.mockResolvedValue('confirm')
    const p = await mountPage(LogViewPage)
    await p.wrapper.findAll('[data-test="delete"]')[2].trigger('click')
    await settle()
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('logs.confirm.deleteTitle'), message: t('app.operationFailed') })
    expect(p.wrapper.findAll('[data-test="log-day"]')).toHaveLength(3)
  })
})

describe('log detail', () => {
  const entries = {
    '2025-03-14': [
      { id: 'b', timestamp: '2025-03-14 09:26:53.589', action: '整理文件: /p (共2个文件)\n第二行', size: 1536 },
      { id: 'a', timestamp: '2025-03-14 08:00:00.001', action: '应用启动', size: 0 },
    ],
    '2025-03-15': [{ id: 'c', timestamp: '2025-03-15 10:00:00.000', action: '切换导航操作到“设置”', size: 0 }],
  }
  const expected14 = '[2025-03-14 09:26:53.589] (1.50 KB) 整理文件: /p (共2个文件)\n第二行\n\n[2025-03-14 08:00:00.001] 应用启动'

  function answerEntries() {
    bridge().answer('query_logs_by_date', ({ date }) => entries[date] ?? [])
  }

  it('shows the day as one text, sized entries with their size, and the count in the header', async () => {
    answerEntries()
    const p = await mountPage(LogDetailPage, sharedState({ currentLogDate: ref('2025-03-14') }))
    expect(p.wrapper.find('[data-test="title"]').text()).toBe(`2025-03-14 (2 ${t('logs.detail.count')})`)
    expect(p.wrapper.find('[data-test="text"]').element.textContent).toBe(expected14)
    expect(p.wrapper.find('[data-test="copy"]').attributes('disabled')).toBeUndefined()
  })

  it('reloads when the day changes, also while hidden, and not when shown again', async () => {
    answerEntries()
    const state = sharedState({ currentLogDate: ref('') })
    const p = await mountPage(LogDetailPage, state)
    expect(bridge().callsOf('query_logs_by_date')).toEqual([])
    expect(p.wrapper.find('[data-test="empty"]').text()).toBe(t('logs.empty'))
    state.currentLogDate.value = '2025-03-14'
    await settle()
    await p.hide()
    state.currentLogDate.value = '2025-03-15'
    await settle()
    await p.show()
    expect(p.wrapper.find('[data-test="text"]').text()).toContain('切换导航操作到“设置”')
    await p.hide()
    await p.show()
    expect(bridge().callsOf('query_logs_by_date')).toEqual([{ date: '2025-03-14' }, { date: '2025-03-15' }])
  })

  it('keeps the latest day when an earlier answer arrives late', async () => {
    const pending = {}
    bridge().answer('query_logs_by_date', ({ date }) => new Promise((r) => { pending[date] = () => r(entries[date]) }))
    const state = sharedState({ currentLogDate: ref('2025-03-14') })
    const p = await mountPage(LogDetailPage, state)
    state.currentLogDate.value = '2025-03-15'
    await settle()
    pending['2025-03-15']()
    await settle()
    pending['2025-03-14']()
    await settle()
    expect(p.page.value.entries.map((e) => e.id)).toEqual(['c'])
  })

  it('disables copy and save on a day without entries, or when the listing fails', async () => {
    bridge().answer('query_logs_by_date', () => { throw 'broken' })
    const p = await mountPage(LogDetailPage, sharedState({ currentLogDate: ref('2025-03-14') }))
    expect(p.wrapper.find('[data-test="title"]').text()).toBe(`2025-03-14 (0 ${t('logs.detail.count')})`)
    expect(p.wrapper.find('[data-test="copy"]').attributes('disabled')).toBeDefined()
    expect(p.wrapper.find('[data-test="save"]').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['succeeds', () => Promise.resolve(), () => ({ type: 'success', title: t('logs.status.success'), message: t('logs.copiedAll'), duration: 1500 })],
    ['fails', () => Promise.reject(new Error('Clipboard access denied')), () => ({ type: 'error', title: t('logs.status.failed'), message: 'Clipboard access denied' })],
  ])('copying the day %s', async (_n, impl, note) => {
    answerEntries()
    const writeText = vi.fn(impl)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const p = await mountPage(LogDetailPage, sharedState({ currentLogDate: ref('2025-03-14') }))
    await p.wrapper.find('[data-test="copy"]').trigger('click')
    await settle()
    expect(writeText).toHaveBeenCalledWith(expected14)
    expect(notify).toHaveBeenCalledWith(note())
  })

  it('saves exactly the shown text as orvanta-log-<date>.txt and cleans up after itself', async () => {
    answerEntries()
    const made = []
    URL.createObjectURL = vi.fn((blob) => { made.push(blob); return 'blob:orvanta/1' })
    URL.revokeObjectURL = vi.fn()
    let clicked
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked = { download: this.download, href: this.href, attached: document.body.contains(this) }
    })
    const p = await mountPage(LogDetailPage, sharedState({ currentLogDate: ref('2025-03-14') }))
    await p.wrapper.find('[data-test="save"]').trigger('click')
    expect(clicked).toEqual({ download: 'orvanta-log-2025-03-14.txt', href: 'blob:orvanta/1', attached: true })
    expect(document.querySelectorAll('a[download]')).toHaveLength(0)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:orvanta/1')
    expect(made[0].type).toBe('text/plain;charset=utf-8')
    const bytes = new Uint8Array(await readBlob(made[0]))
    expect(new TextDecoder().decode(bytes)).toBe(expected14)
    expect([bytes[0], bytes[1], bytes[2]]).not.toEqual([0xef, 0xbb, 0xbf])
    expect(notify).not.toHaveBeenCalled()
    click.mockRestore()
  })
})
