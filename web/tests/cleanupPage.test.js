import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import CleanupPage from '../src/pages/cleanup/CleanupPage.vue'
import { typesText } from '../src/pages/cleanup/useCleanup.js'
import { gridColumns, runningOffsets, visibleRange } from '../src/shell/windowing.js'
import { mountPage, sharedState, unmountAll } from './pageHarness.js'
import {
  actions, bridge, clickAndSettle as click, confirmingPageHooks, deferred, notes, removalAnswer as batch, settle,
} from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const boxes = () => notifyModule.confirmBox.mock.calls.map(([b]) => b)
const frame = () => new Promise((r) => setTimeout(r, 40))

const hit = (path, reason, variance = 0, size = 1000) => ({ path, name: path.split('/').pop(), size, variance, reason })
const answer = () => ({
  images: [hit('/w/a/blur.jpg', 'blur', 42.6), hit('/w/a/tiny.png', 'small'), hit('/w/b/shot.png', 'screenshot')],
  total_scanned: 12,
})

const folders = [{ path: '/w/a', name: 'a' }, { path: '/w/b', name: 'b' }]
async function mountCleanup({ dirs = folders, busy = false } = {}) {
  const p = await mountPage(CleanupPage, sharedState({ workDirs: ref(dirs), isProcessing: ref(busy) }))
  return { ...p, w: p.wrapper, page: p.wrapper.findComponent(CleanupPage).vm.page }
}
async function scanned(result = answer()) {
  bridge().answer('scan_low_quality_images_async', () => result)
  const p = await mountCleanup()
  await click(p.w, '[data-test="start"]')
  notifyModule.notify.mockClear()
  return p
}
const cards = (w, panel = 'result') => w.findAll(`[data-test="${panel}"] [data-test="card"]`).map((c) => c.attributes('data-path'))
const chosen = (w) => w.findAll('[data-test="card"]').filter((c) => c.classes().includes('selected')).map((c) => c.attributes('data-path'))
confirmingPageHooks()

describe('windowing', () => {
  const offsets = runningOffsets([100, 50, 50, 200, 100]) // 0 100 150 200 400 500
  it.each([
    [0, 120, 0, { start: 0, end: 2 }],
    [150, 160, 0, { start: 2, end: 3 }],
    [160, 450, 0, { start: 2, end: 5 }],
    [600, 900, 0, { start: 5, end: 5 }],
    [300, 310, 100, { start: 3, end: 5 }],
    [300, 310, 101, { start: 2, end: 5 }],
  ])('view %d..%d with overscan %d', (top, bottom, overscan, expected) => {
    expect(visibleRange(offsets, top, bottom, overscan)).toEqual(expected)
  })
  it('an empty list draws nothing', () => expect(visibleRange([0], 0, 1000)).toEqual({ start: 0, end: 0 }))
  it.each([
    [760, 5, 142.4], [140, 1, 140], [100, 1, 140], [292, 2, 140], [291, 1, 291],
  ])('a width of %d holds %d columns of %d px', (width, cols, colWidth) => {
    const g = gridColumns(width, 140, 12)
    expect(g.cols).toBe(cols)
    expect(g.colWidth).toBeCloseTo(colWidth)
  })
})

describe('CleanupPage: settings', () => {
  it('offers the three types, blur ticked, and the presets of what is ticked', async () => {
    const { w } = await mountCleanup()
    expect(w.findAll('[data-test^="type-"]').map((e) => e.text())).toEqual([
      '模糊检测失焦或运动模糊的图片', '小尺寸检测分辨率过低的图片', '截图检测屏幕截图',
    ])
    expect(w.find('[data-test="type-blur"] input').element.checked).toBe(true)
    expect(w.find('[data-test="threshold-item"]').text()).toContain('模糊阈值')
    expect(w.find('[data-test="dimension-item"]').exists()).toBe(false)
    await w.find('[data-test="type-small"] input').setValue(true)
    expect(w.find('[data-test="dimension-item"]').text()).toContain('最小尺寸')
    await w.find('[data-test="type-blur"] input').setValue(false)
    await w.find('[data-test="type-small"] input').setValue(false)
    expect(w.find('[data-test="threshold-item"]').exists()).toBe(false)
    expect(w.find('[data-test="start"]').attributes('disabled')).toBeDefined()
  })

  it('refuses without folders or without a type, with a warning and no call', async () => {
    for (const [dirs, types, text] of [[[], ['blur'], '请先选择待整理文件夹'], [folders, [], '请至少选择一种检测类型']]) {
      notifyModule.notify.mockClear()
      const { page } = await mountCleanup({ dirs })
      page.detectTypes.value = types
      await page.startScan()
      expect(notes()).toEqual([{ type: 'warning', title: '提示', message: text }])
      unmountAll()
    }
    expect(bridge().callsOf('scan_low_quality_images_async')).toEqual([])
  })

  it.each([
    [['blur'], '模糊'], [['small', 'blur'], '小尺寸, 模糊'], [['screenshot', 'closed_eye', 'odd'], '截图, 闭眼, odd'],
  ])('types text of %j', (types, text) => expect(typesText(types)).toBe(text))
})

describe('CleanupPage: the scan', () => {
  it('sends both numbers whatever is ticked, logs them, shows hits as they come, then the answer', async () => {
    const scan = deferred('scan_low_quality_images_async')
    const { w, page, state } = await mountCleanup()
    page.threshold.value = 300
    await click(w, '[data-test="start"]')
    expect(bridge().callsOf('scan_low_quality_images_async')).toEqual([
      { paths: ['/w/a', '/w/b'], detectTypes: ['blur'], varianceThreshold: 300, minDimension: 400 },
    ])
    expect(actions()).toEqual([
      '扫描低质图片：共 2 个目录\n  - /w/a\n  - /w/b\n  检测类型: 模糊',
      '开始低质图片扫描\n参数:\n  检测类型: 模糊\n  模糊阈值: 300\n  最小尺寸: 400\n  扫描目录: /w/a, /w/b',
    ])
    expect(state.isProcessing.value).toBe(true)
    expect(w.find('[data-test="stop"]').text()).toBe('停止检测')
    expect(w.find('[data-test="threshold"] input').attributes('disabled')).toBeDefined()
    bridge().emit('lowquality-scan-progress', { total: 12, processed: 5, current_item: 'shot.png', percentage: 5 / 12 * 95 })
    await nextTick()
    expect(w.find('[data-test="percent"]').text()).toBe('39.6%')
    expect(w.find('[data-test="total"]').text()).toBe('图片总数: 12')
    expect(w.find('[data-test="processed"]').text()).toBe('已扫描: 5')
    expect(w.find('[data-test="current"]').text()).toBe('当前: shot.png')

    expect(w.find('[data-test="live"]').exists()).toBe(false)
    bridge().emit('lowquality-scan-result', hit('/w/b/shot.png', 'screenshot'))
    bridge().emit('lowquality-scan-result', hit('/w/a/blur.jpg', 'blur', 42.6))
    await frame()
    await settle()
    expect(w.find('[data-test="live-count"]').text()).toBe('已发现 2 张（扫描中...）')
    expect(cards(w, 'live')).toEqual(['/w/b/shot.png', '/w/a/blur.jpg'])

    scan.resolve(answer())
    await settle()
    expect(w.find('[data-test="live"]').exists()).toBe(false)
    expect(cards(w)).toEqual(['/w/a/blur.jpg', '/w/a/tiny.png', '/w/b/shot.png'])
    expect(w.find('[data-test="stats"]').text()).toBe('发现 3 张低质图片（共扫描 12 张）')
    expect(chosen(w)).toEqual([]) // nothing preselected
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '发现 3 张低质图片' }])
    expect(actions().at(-1)).toBe('扫描完成: 发现 3 张低质图片...')
    expect(w.find('[data-test="start"]').text()).toBe('重新检测')

    // a hit arriving after the end is not shown anywhere
    bridge().emit('lowquality-scan-result', hit('/w/late.jpg', 'blur', 3))
    await frame()
    await settle()
    expect(w.find('[data-test="live"]').exists()).toBe(false)
    expect(cards(w)).toHaveLength(3)
  })

  it('shows the sharpness of blurred hits only, and the reason as sent', async () => {
    const { w } = await scanned()
    const texts = w.findAll('[data-test="result"] [data-test="card"]').map((c) => [c.find('[data-test="variance"]').exists() && c.find('[data-test="variance"]').text(), c.find('[data-test="reason"]').text()])
    expect(texts).toEqual([['清晰度: 43', '[blur]'], [false, '[small]'], [false, '[screenshot]']])
    expect(w.find('[data-test="open"]').attributes('title')).toBe('/w/a/blur.jpg')
  })

  it('a cancelled scan shows neither grid nor the empty panel until the next scan', async () => {
    const scan = deferred('scan_low_quality_images_async')
    const { w } = await mountCleanup()
    await click(w, '[data-test="start"]')
    bridge().emit('lowquality-scan-result', hit('/w/a/blur.jpg', 'blur', 42.6))
    await frame()
    await settle()
    expect(cards(w, 'live')).toHaveLength(1)
    scan.reject('[CANCELLED] 用户已取消操作')
    await settle()
    for (const panel of ['live', 'result', 'nothing']) expect(w.find(`[data-test="${panel}"]`).exists()).toBe(false)
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '扫描操作已取消' }])
    expect(actions().at(-1)).toBe('已取消低质图片清理: /w/a, /w/b（低质图片扫描 - 取消）')
    expect(w.find('[data-test="start"]').text()).toBe('开始检测')
  })

  it('a scan without hits says so; a failed one tells the error and logs nothing', async () => {
    const { w } = await scanned({ images: [], total_scanned: 7 })
    expect(w.find('[data-test="nothing"]').text()).toBe('没有发现低质图片')
    expect(actions().at(-1)).toBe('扫描完成: 未发现低质图片, 共扫描 7 个文件')
    bridge().answer('scan_low_quality_images_async', () => { throw '任务执行异常: x' })
    const logged = actions().length
    await click(w, '[data-test="start"]')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '扫描失败: 任务执行异常: x' })
    expect(actions()).toHaveLength(logged + 2)
    expect(w.find('[data-test="nothing"]').exists()).toBe(false)
  })

  it('a stop pressed while the start is still being logged sends no scan', async () => {
    const logged = []
    bridge().answer('write_event', () => new Promise((resolve) => logged.push(resolve)))
    const { w } = await mountCleanup()
    await click(w, '[data-test="start"]')
    await click(w, '[data-test="stop"]')
    while (logged.length) { logged.shift()(null); await settle() }
    expect(bridge().callsOf('scan_low_quality_images_async')).toEqual([])
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: '正在停止操作...' },
      { type: 'info', title: '提示', message: '扫描操作已取消' },
    ])
    for (const panel of ['live', 'result', 'nothing']) expect(w.find(`[data-test="${panel}"]`).exists()).toBe(false)
  })

  it('stops through the scope "cleanup"', async () => {
    deferred('scan_low_quality_images_async')
    const { w } = await mountCleanup()
    await click(w, '[data-test="start"]')
    await click(w, '[data-test="stop"]')
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'cleanup' }])
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '正在停止操作...' }])
    bridge().answer('cancel_operation', () => { throw 'no' })
    await click(w, '[data-test="stop"]')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '停止失败: no' })
  })

  it('thousands of streamed hits: one redraw per frame, and only the rows near the view', async () => {
    deferred('scan_low_quality_images_async')
    const { w } = await mountCleanup()
    await click(w, '[data-test="start"]')
    for (let i = 0; i < 5000; i++) bridge().emit('lowquality-scan-result', hit(`/w/a/${i}.jpg`, 'blur', i))
    // nothing is drawn per hit: until the frame, the page is as it was
    await nextTick()
    expect(w.find('[data-test="live"]').exists()).toBe(false)
    await frame()
    await settle()
    expect(w.find('[data-test="live-count"]').text()).toBe('已发现 5000 张（扫描中...）')
    const drawn = cards(w, 'live').length
    expect(drawn).toBeGreaterThan(10)
    expect(drawn).toBeLessThan(200)
    expect(cards(w, 'live')[0]).toBe('/w/a/0.jpg')
  })
})

describe('CleanupPage: selection and deletion', () => {
  it('a card click toggles it; the name opens the file without toggling', async () => {
    const { w } = await scanned()
    await click(w, '[data-path="/w/a/tiny.png"]')
    expect(chosen(w)).toEqual(['/w/a/tiny.png'])
    expect(w.find('[data-path="/w/a/tiny.png"] [data-test="checked"]').exists()).toBe(true)
    await click(w, '[data-path="/w/a/blur.jpg"] [data-test="open"]')
    expect(bridge().callsOf('open_in_explorer')).toEqual([{ path: '/w/a/blur.jpg' }])
    expect(chosen(w)).toEqual(['/w/a/tiny.png'])
    await click(w, '[data-path="/w/a/tiny.png"]')
    expect(chosen(w)).toEqual([])
    expect(w.find('[data-test="delete"]').exists()).toBe(false)
  })

  it('select all and clear; a dismissed box deletes nothing', async () => {
    notifyModule.confirmBox.mockRejectedValue('cancel')
    const { w } = await scanned()
    expect(w.find('[data-test="select-all"]').text()).toBe('全选')
    await click(w, '[data-test="select-all"]')
    expect(chosen(w)).toHaveLength(3)
    expect(w.find('[data-test="select-all"]').text()).toBe('取消选择')
    await click(w, '[data-test="delete"]')
    expect(boxes()).toEqual([{ message: '删除选中的 3 张图片？', title: '提示', confirmButtonText: '确定', cancelButtonText: '取消', type: 'warning' }])
    expect(bridge().callsOf('delete_low_quality_images_async')).toEqual([])
    expect(chosen(w)).toHaveLength(3)
    await click(w, '[data-test="select-all"]')
    expect(chosen(w)).toEqual([])
  })

  it('deletes the chosen images with progress, logs each row, and keeps the scanned count', async () => {
    const del = deferred('delete_low_quality_images_async')
    const { w, state } = await scanned()
    await click(w, '[data-path="/w/b/shot.png"]')
    await click(w, '[data-path="/w/a/blur.jpg"]')
    await click(w, '[data-test="delete"]')
    expect(bridge().callsOf('delete_low_quality_images_async')).toEqual([{ files: ['/w/b/shot.png', '/w/a/blur.jpg'] }])
    expect(state.isProcessing.value).toBe(true)
    const panel = w.find('[data-test="delete-progress"]')
    expect(panel.text()).toContain('正在删除低质图片')
    expect(panel.find('[data-test="total"]').text()).toBe('图片总数: 2')
    expect(panel.find('[data-test="processed"]').text()).toBe('已删除: 0')
    expect(w.find('[data-test="stop"]').text()).toBe('停止删除')
    expect(w.find('[data-test="delete"]').attributes('disabled')).toBeDefined()
    del.resolve(batch([{ success: true }, { success: true }]))
    await settle()
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '已删除 2 张图片' }])
    expect(cards(w)).toEqual(['/w/a/tiny.png'])
    expect(chosen(w)).toEqual([])
    expect(w.find('[data-test="stats"]').text()).toBe('发现 1 张低质图片（共扫描 12 张）')
    expect(actions().at(-1)).toBe([
      '清理低质图片: /w (共2个文件)（全部成功）',
      '任务执行结果统计：', '成功: 2 个文件', '失败: 0 个文件', '', '详细文件列表：', '',
      '[成功] /w/b/shot.png', '[成功] /w/a/blur.jpg',
    ].join('\n'))
    // "select all" now takes exactly what is left
    await click(w, '[data-test="select-all"]')
    expect(chosen(w)).toEqual(['/w/a/tiny.png'])
  })

  it('a partial failure shows only the warning; the failed image stays chosen with its error', async () => {
    bridge().answer('delete_low_quality_images_async', () => batch([{ success: false, error: '移至回收站失败: 只读' }, { success: true }]))
    const { w } = await scanned()
    await click(w, '[data-path="/w/a/blur.jpg"]')
    await click(w, '[data-path="/w/a/tiny.png"]')
    await click(w, '[data-test="delete"]')
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '1 张图片删除失败' }])
    expect(cards(w)).toEqual(['/w/a/blur.jpg', '/w/b/shot.png'])
    expect(chosen(w)).toEqual(['/w/a/blur.jpg'])
    expect(w.find('[data-path="/w/a/blur.jpg"] [data-test="error"]').text()).toBe('移至回收站失败: 只读')
    expect(actions().at(-1)).toContain('（部分成功）')
    expect(actions().at(-1)).toContain('[失败] /w/a/blur.jpg\n  错误: 移至回收站失败: 只读')
  })

  it('a cancelled or failed deletion leaves the grid as it was', async () => {
    bridge().answer('delete_low_quality_images_async', () => { throw '[CANCELLED] 用户已取消操作' })
    const { w } = await scanned()
    await click(w, '[data-path="/w/a/blur.jpg"]')
    await click(w, '[data-test="delete"]')
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '删除操作已取消' }])
    expect(actions().at(-1)).toBe('已取消低质图片清理: /w/a/blur.jpg（低质图片删除 - 取消）')
    bridge().answer('delete_low_quality_images_async', () => { throw '拒绝操作目录: /w/a' })
    await click(w, '[data-test="delete"]')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '删除失败: 拒绝操作目录: /w/a' })
    expect(cards(w)).toHaveLength(3)
    expect(chosen(w)).toEqual(['/w/a/blur.jpg'])
  })

  it('the English page', async () => {
    setLanguage('en')
    const { w } = await scanned()
    expect(w.find('.page-header h2').text()).toBe('Low-Quality Image Cleanup')
    expect(w.find('[data-test="stats"]').text()).toBe('Found 3 low-quality images (12 scanned)')
  })
})
