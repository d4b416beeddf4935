import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, onActivated } from 'vue'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { flush } from './fakeBridge.js'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import { buildChartOption, chartData } from '../src/shell/chart.js'
import { recordComponentError } from '../src/shell/errors.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

// Pages stand in as counting components so that loading and keeping alive show.
const loads = {}
const setups = {}
const activations = {}
const failNext = new Set()
vi.mock('../src/shell/panels.js', async (orig) => {
  const real = await orig()
  const panels = real.panels.map((p) => ({
    ...p,
    load: async () => {
      loads[p.key] = (loads[p.key] ?? 0) + 1
      if (failNext.delete(p.key)) throw new Error(`network: ${p.key}`)
      return defineComponent({
        name: `Page-${p.key}`,
        setup() {
          setups[p.key] = (setups[p.key] ?? 0) + 1
          onActivated(() => { activations[p.key] = (activations[p.key] ?? 0) + 1 })
          return () => h('div', { class: 'page', 'data-page': p.key })
        },
      })
    },
  }))
  return { ...real, panels, panelByKey: Object.fromEntries(panels.map((p) => [p.key, p])) }
})

const { default: App } = await import('../src/App.vue')

const bridge = () => window.__ORVANTA_IPC__
const navLogs = () => bridge().callsOf('write_event').map((w) => w.action).filter((a) => a.startsWith('切换导航') || a.startsWith('Switched'))

async function settle(n = 5) {
  for (let i = 0; i < n; i++) {
    await flush()
    await nextTick()
  }
}

async function mountApp() {
  const wrapper = mount(App, {
    global: { plugins: [ElementPlus], config: { errorHandler: (err, _vm, info) => recordComponentError(err, info) } },
    attachTo: document.body,
  })
  await settle()
  return wrapper
}

function setPanel(wrapper, key) {
  // the same road as a menu click, a tray event or a page
  return wrapper.find(`[data-panel="${key}"]`).exists()
    ? wrapper.find(`[data-panel="${key}"]`).trigger('click')
    : undefined
}

beforeEach(() => {
  for (const o of [loads, setups, activations]) for (const k of Object.keys(o)) delete o[k]
  notifyModule.notify.mockClear()
  notifyModule.showMessage.mockClear()
  notifyModule.confirmBox.mockReset()
  window.localStorage.setItem('orvanta-rate-last', String(Date.now()))
  setLanguage('zh-CN')
  bridge().answer('is_geocoder_ready', true)
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('shell navigation', () => {
  it('loads each page on first use and keeps it alive afterwards', async () => {
    const w = await mountApp()
    expect(loads).toEqual({ home: 1 })
    await setPanel(w, 'file-organize')
    await settle()
    await setPanel(w, 'home')
    await settle()
    await setPanel(w, 'file-organize')
    await settle()
    expect(loads).toEqual({ home: 1, 'file-organize': 1 })
    expect(setups).toEqual({ home: 1, 'file-organize': 1 })
    expect(activations['file-organize']).toBe(2)
    expect(w.find('[data-page="file-organize"]').exists()).toBe(true)
    w.unmount()
  })

  it('records a failed page load and loads the page anew on the next visit', async () => {
    const w = await mountApp()
    failNext.add('about')
    bridge().emit('tray-navigate', 'about')
    await settle()
    expect(w.find('[data-page="about"]').exists()).toBe(false)
    expect(bridge().callsOf('write_event').some((e) => e.action.startsWith('前端错误(') && e.action.includes('network: about'))).toBe(true)
    await setPanel(w, 'home')
    await settle()
    bridge().emit('tray-navigate', 'about')
    await settle()
    expect(loads.about).toBe(2)
    expect(w.find('[data-page="about"]').exists()).toBe(true)
    w.unmount()
  })

  it('keeps the back/forward history and logs moves in the current language', async () => {
    const w = await mountApp()
    const vm = w.vm
    await setPanel(w, 'file-organize')
    await setPanel(w, 'batch-rename')
    await w.find('[data-test="back"]').trigger('click')
    await w.find('[data-test="back"]').trigger('click')
    expect(vm.history).toEqual(['home', 'file-organize', 'batch-rename'])
    expect(vm.historyPos).toBe(0)
    await w.find('[data-test="forward"]').trigger('click')
    expect(vm.historyPos).toBe(1)
    await setPanel(w, 'cleanup')
    expect(vm.history).toEqual(['home', 'file-organize', 'cleanup'])
    setLanguage('en')
    await setPanel(w, 'home')
    await setPanel(w, 'settings')
    await setPanel(w, 'settings')
    await settle()
    expect(navLogs()).toEqual(['切换导航操作到“文件整理”', '切换导航操作到“批量重命名”', '切换导航操作到“低质图片清理”', 'Switched to “Settings”'])
    expect(vm.history).toEqual(['home', 'file-organize', 'cleanup', 'home', 'settings'])
    w.unmount()
  })

  it('keeps the last 50 entries', async () => {
    const w = await mountApp()
    const keys = ['file-organize', 'batch-rename', 'cleanup']
    for (let i = 0; i < 60; i++) await setPanel(w, keys[i % 3])
    expect(w.vm.history).toHaveLength(50)
    let backs = 0
    while (!w.find('[data-test="back"]').element.disabled) {
      await w.find('[data-test="back"]').trigger('click')
      backs++
    }
    expect(backs).toBe(49)
    w.unmount()
  })

  it('follows tray navigation only to settings and about', async () => {
    const w = await mountApp()
    bridge().emit('tray-navigate', 'ai-classify')
    bridge().emit('tray-navigate', null)
    await settle()
    expect(w.vm.history).toEqual(['home'])
    bridge().emit('tray-navigate', 'about')
    await settle()
    expect(w.vm.history).toEqual(['home', 'about'])
    expect(loads.about).toBe(1)
    w.unmount()
  })

  it('opens the output folder from the tray only when one is set', async () => {
    const w = await mountApp()
    bridge().emit('tray-open-output', null)
    await settle()
    expect(bridge().callsOf('open_in_explorer')).toEqual([])
    w.unmount()
    window.localStorage.setItem('orvanta-output-dir', '"/out"')
    const w2 = await mountApp()
    bridge().answer('open_in_explorer', () => { throw '不存在' })
    bridge().emit('tray-open-output', null)
    await settle()
    expect(bridge().callsOf('open_in_explorer')).toEqual([{ path: '/out' }])
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'error', title: '错误', message: '打开文件失败: 不存在' })
    w2.unmount()
    expect(bridge().listenerCount('tray-open-output')).toBe(0)
  })
})

describe('close button', () => {
  async function pressClose(w) {
    await w.find('[data-test="close"]').trigger('click')
    await settle()
  }
  const windowCalls = () => bridge().calls.filter((c) => c.cmd.startsWith('shell:window.') && c.cmd !== 'shell:window.isMaximized').map((c) => c.cmd)

  it('refuses while a task runs, without consulting the close action', async () => {
    window.localStorage.setItem('orvanta-settings', '{"closeAction":"minimize"}')
    const w = await mountApp()
    w.vm.$.provides.isProcessing.value = true
    await pressClose(w)
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'warning', title: '提示', message: '有任务正在进行，请等任务完成或先停止任务，再关闭应用' })
    expect(windowCalls()).toEqual([])
    w.unmount()
  })

  it.each([
    ['minimize', 'untouched', 'shell:window.minimize'],
    ['tray', true, 'shell:window.hide'],
    ['tray', false, 'shell:window.minimize'],
    ['tray', 'unanswered', 'shell:window.minimize'],
    ['tray', 'refused', 'shell:window.minimize'],
  ])('close action %s (tray host: %s)', async (action, tray, cmd) => {
    if (tray === 'refused') bridge().answer('shell:tray.isAvailable', () => { throw 'unknown command' })
    else if (typeof tray === 'boolean') bridge().answer('shell:tray.isAvailable', tray)
    const w = await mountApp()
    window.localStorage.setItem('orvanta-settings', JSON.stringify({ closeAction: action }))
    await pressClose(w)
    expect(windowCalls()).toEqual([cmd])
    expect(notifyModule.confirmBox).not.toHaveBeenCalled()
    w.unmount()
  })

  it.each([['absent', '{}'], ['exit', '{"closeAction":"exit"}'], ['damaged', '{x']])('close action %s asks first', async (_n, raw) => {
    window.localStorage.setItem('orvanta-settings', raw)
    const w = await mountApp()
    notifyModule.confirmBox.mockRejectedValueOnce('cancel')
    await pressClose(w)
    expect(windowCalls()).toEqual([])
    expect(notifyModule.confirmBox).toHaveBeenCalledWith(expect.objectContaining({ title: '确认退出', message: '确定要退出Orvanta吗？退出后未完成的任务会中断。', confirmButtonText: '确定', cancelButtonText: '取消' }))
    notifyModule.confirmBox.mockResolvedValueOnce('confirm')
    await pressClose(w)
    expect(windowCalls()).toEqual(['shell:window.close'])
    bridge().answer('shell:window.close', () => { throw 'refused' })
    notifyModule.confirmBox.mockResolvedValueOnce('confirm')
    await pressClose(w)
    expect(notifyModule.notify).toHaveBeenLastCalledWith({ type: 'error', title: '错误', message: '关闭失败' })
    w.unmount()
  })

  it('shows the tray quit refusal', async () => {
    const w = await mountApp()
    bridge().emit('tray-quit-blocked', null)
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'warning', title: '提示', message: '有任务正在进行，请先停止任务再退出程序' })
    w.unmount()
  })
})

describe('start-up', () => {
  it('polls the geodata status while it is not ready and logs the start', async () => {
    vi.useFakeTimers()
    let ready = false
    bridge().answer('is_geocoder_ready', () => ready)
    const w = mount(App, { global: { plugins: [ElementPlus] } })
    await vi.advanceTimersByTimeAsync(10)
    expect(w.vm.geoStatus).toBe('loading')
    await vi.advanceTimersByTimeAsync(3000)
    expect(bridge().callsOf('is_geocoder_ready')).toHaveLength(4)
    ready = true
    await vi.advanceTimersByTimeAsync(1000)
    expect(w.vm.geoStatus).toBe('ready')
    await vi.advanceTimersByTimeAsync(5000)
    expect(bridge().callsOf('is_geocoder_ready')).toHaveLength(5)
    expect(bridge().callsOf('write_event').map((e) => e.action)).toContain('应用启动')
    w.unmount()
  })

  it('shows "failed" when the check itself fails', async () => {
    bridge().answer('is_geocoder_ready', () => { throw 'no geocoder' })
    const w = await mountApp()
    expect(w.vm.geoStatus).toBe('failed')
    expect(w.find('[data-test="geo-chip"]').text()).toBe('地理数据加载失败，写入地理信息功能暂不可用')
    w.unmount()
  })

  it('suppresses update notices while the settings page is shown', async () => {
    const w = await mountApp()
    bridge().emit('update-available', { version: '1.2.0' })
    expect(notifyModule.notify).toHaveBeenLastCalledWith({ type: 'info', title: '发现新版本', message: '新版本 1.2.0 可用，请在设置中检查更新', duration: 0 })
    await setPanel(w, 'settings')
    notifyModule.notify.mockClear()
    for (const ev of ['update-available', 'update-downloaded', 'update-installed', 'update-not-available', 'update-error']) bridge().emit(ev, { version: '1', message: 'm' })
    expect(notifyModule.notify).not.toHaveBeenCalled()
    w.unmount()
  })

  it('announces an update installed since the last run', async () => {
    bridge().answer('take_update_notice', { version: '1.1.0' })
    const w = await mountApp()
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'success', title: '已更新', message: '已更新到最新版本 1.1.0' })
    w.unmount()
  })
})

describe('rating prompt', () => {
  const DAY = 86400000
  it.each([
    ['absent', null, true],
    ['6 days old', 6 * DAY, false],
    ['7 days old', 7 * DAY, true],
    ['garbage', 'x', true],
  ])('stored time %s → shown %s', async (_n, age, shown) => {
    if (age === null) window.localStorage.removeItem('orvanta-rate-last')
    else window.localStorage.setItem('orvanta-rate-last', typeof age === 'number' ? String(Date.now() - age) : age)
    const w = await mountApp()
    expect(w.vm.rateVisible).toBe(shown)
    w.unmount()
  })

  it.each([[2, false], [4, true]])('%d stars: stored, url opened: %s', async (stars, opens) => {
    window.localStorage.removeItem('orvanta-rate-last')
    const w = await mountApp()
    w.vm.rateStars = stars
    await w.vm.submitRating()
    expect(Number(window.localStorage.getItem('orvanta-rate-last'))).toBeGreaterThan(Date.now() - 5000)
    expect(bridge().callsOf('open_url').length > 0).toBe(opens)
    expect(notifyModule.showMessage.mock.calls.length > 0).toBe(!opens)
    w.unmount()
  })
})

describe('file-type chart', () => {
  it('builds the donut from the statistics, with the theme colours', () => {
    const data = chartData({ file_types: { jpg: 5, '<b>x': 1 } })
    expect(data).toEqual([{ name: 'JPG', value: 5 }, { name: '<B>X', value: 1 }])
    expect(chartData({ file_types: {} })).toEqual([])
    expect(chartData(null)).toEqual([])
    const dark = buildChartOption(data, { dark: true, tooltip: '{b}: {c} 个 ({d}%)' })
    const light = buildChartOption(data, { dark: false, tooltip: '{b}: {c} ({d}%)' })
    expect(dark.series[0]).toMatchObject({ radius: ['40%', '70%'], center: ['50%', '40%'], avoidLabelOverlap: false, itemStyle: { borderColor: '#1F2023', borderRadius: 4, borderWidth: 2 } })
    expect(light.series[0].itemStyle.borderColor).toBe('#FFFFFF')
    expect([dark.legend.textStyle.color, light.legend.textStyle.color]).toEqual(['#C8D0DC', '#64748B'])
    expect([dark.series[0].emphasis.label.color, light.series[0].emphasis.label.color]).toEqual(['#E0E6ED', '#1E293B'])
    expect(dark.tooltip.formatter).toBe('{b}: {c} 个 ({d}%)')
    expect(dark.tooltip.confine).toBe(true)
    expect(dark.color[0]).toBe('#3A86FF')
  })
})

describe('window buttons', () => {
  it('minimises, toggles maximise and re-reads the state after a resize', async () => {
    let maximized = false
    bridge().answer('shell:window.isMaximized', () => maximized)
    const w = await mountApp()
    await w.find('[data-test="minimize"]').trigger('click')
    await w.find('[data-test="maximize"]').trigger('click')
    await settle()
    await w.find('[data-test="maximize"]').trigger('click')
    await settle()
    expect(bridge().calls.map((c) => c.cmd).filter((c) => /minimize|maximize/.test(c)))
      .toEqual(['shell:window.minimize', 'shell:window.maximize', 'shell:window.unmaximize'])
    maximized = true
    bridge().emit('window:resized', { width: 1, height: 1 })
    await settle()
    expect(w.vm.$.setupState.maximized).toBe(true)
    w.unmount()
  })

  it('starts a window drag from the headers but not from their buttons', async () => {
    const w = await mountApp()
    await w.find('.workspace-header').trigger('mousedown', { button: 0 })
    await w.find('[data-test="back"]').trigger('mousedown', { button: 0 })
    await w.find('.window-header').trigger('mousedown', { button: 2 })
    expect(bridge().callsOf('shell:window.startDragging')).toHaveLength(1)
    w.unmount()
  })
})
