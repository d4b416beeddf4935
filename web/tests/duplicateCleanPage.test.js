import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import DuplicateCleanPage from '../src/pages/duplicate-clean/DuplicateCleanPage.vue'
import {
  cardHeight, groupTargets, preselected, shownSize, takesWholeGroup, toggledAll, withoutRemoved,
} from '../src/pages/duplicate-clean/duplicates.js'
import { mountPage, sharedState } from './pageHarness.js'
import {
  actions, bridge, clickAndSettle as click, confirmingPageHooks, deferred, notes, removalAnswer as batch, settle,
} from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const boxes = () => notifyModule.confirmBox.mock.calls.map(([b]) => b.message)

const file = (path, isOriginal, size, modified = '2024-01-01 10:00:00') => ({
  path, name: path.split('/').pop(), modified, is_original: isOriginal, size,
})
// Three copies, two same-size files that may differ, and two alike photos whose sharper one is kept.
function scanResult() {
  return {
    total_files: 10,
    duplicate_groups: [
      { md5: 'd41d8cd98f00b204e9800998ecf8427e', size: 100, kind: 'exact', files: [file('/w/a/one.jpg', true, 100), file('/w/b/one.jpg', false, 100), file('/w/c/one.jpg', false, 100)] },
      { md5: 'size_200', size: 200, kind: 'size', files: [file('/w/x.bin', true, 200), file('/w/y.bin', false, 200)] },
      { md5: '00ff00ff00ff00ff', size: 300, kind: 'similar', files: [file('/w/p1.jpg', false, 300), file('/w/p2.jpg', true, 320)] },
    ],
    total_duplicates: 4,
    wasted_space: 700,
  }
}

const folders = [{ path: '/w/a', name: 'a' }, { path: '/w/b', name: 'b' }]
async function mountDup({ dirs = folders, output = '/out', busy = false } = {}) {
  const p = await mountPage(DuplicateCleanPage, sharedState({ workDirs: ref(dirs), outputDir: ref(output), isProcessing: ref(busy) }))
  return { ...p, w: p.wrapper }
}
async function scanned(mode = 'both', result = scanResult(), opts = {}) {
  bridge().answer('find_duplicates_async', () => result)
  const p = await mountDup(opts)
  if (mode !== 'both') await click(p.w, `[data-test="mode-${mode}"]`)
  await click(p.w, '[data-test="start"]')
  notifyModule.notify.mockClear()
  return p
}
const selectedPaths = (w) => w.findAll('[data-test="file"]').filter((r) => r.find('input[type=checkbox]').element.checked).map((r) => r.attributes('data-path'))
const groupCard = (w, i) => w.findAll('[data-test="group"]')[i]
confirmingPageHooks()

describe('duplicate rules', () => {
  const r = scanResult()
  const [exact, size, similar] = r.duplicate_groups

  it('preselects the non-originals of every group not found by size alone, after what was picked', () => {
    expect(preselected(r, [])).toEqual(['/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg'])
    expect(preselected(r, ['/w/x.bin', '/w/c/one.jpg'])).toEqual(['/w/x.bin', '/w/c/one.jpg', '/w/b/one.jpg', '/w/p1.jpg'])
  })

  it.each([
    ['all selected: off', ['/w/b/one.jpg', '/w/c/one.jpg', '/q'], ['/w/b/one.jpg', '/w/c/one.jpg'], ['/q']],
    ['some selected: the rest added', ['/w/c/one.jpg'], ['/w/b/one.jpg', '/w/c/one.jpg'], ['/w/c/one.jpg', '/w/b/one.jpg']],
    ['an empty list changes nothing', ['/q'], [], ['/q']],
  ])('toggles a list: %s', (_, selection, paths, expected) => {
    expect(toggledAll(selection, paths)).toEqual(expected)
  })

  it.each([
    ['nothing selected: the non-originals', exact, [], ['/w/b/one.jpg', '/w/c/one.jpg'], 200, false],
    ['the selected ones only, in group order', exact, ['/w/c/one.jpg', '/w/a/one.jpg'], ['/w/a/one.jpg', '/w/c/one.jpg'], 200, true],
    ['a size group with nothing selected: nothing', size, [], [], 0, false],
    ['a size group: what is selected', size, ['/w/y.bin'], ['/w/y.bin'], 200, false],
    ['similar: the less sharp one', similar, [], ['/w/p1.jpg'], 300, false],
  ])('group targets: %s', (_, group, selection, paths, bytes, whole) => {
    const targets = groupTargets(group, new Set(selection))
    expect(targets.map((f) => f.path)).toEqual(paths)
    expect(shownSize(group, targets)).toBe(bytes)
    expect(takesWholeGroup(group, targets)).toBe(whole)
  })

  it.each([
    ['exact, wide', 0, false, 34 + 32 + 3 * 36],
    ['size, narrow: the buttons on their own line', 1, true, 34 + 64 + 2 * 36],
    ['similar rows hold 40 px thumbnails', 2, false, 34 + 32 + 2 * 48],
  ])('card height: %s', (_, i, narrow, h) => expect(cardHeight(r.duplicate_groups[i], narrow)).toBe(h))

  it('names the group size for each target when the files carry no sizes', () => {
    const g = { md5: 'k', size: 4096, kind: 'exact', files: [file('/a', true, 0), file('/b', false, 0), file('/c', false, undefined)] }
    expect(shownSize(g, groupTargets(g, new Set()))).toBe(8192)
  })

  it('counts again after removals: small groups go, a group without its original keeps the rest', () => {
    const after = withoutRemoved(r, ['/w/a/one.jpg', '/w/p1.jpg'])
    expect(after.total_files).toBe(10)
    expect(after.duplicate_groups.map((g) => g.md5)).toEqual(['d41d8cd98f00b204e9800998ecf8427e', 'size_200'])
    expect(after.duplicate_groups[0].files.map((f) => [f.path, f.is_original])).toEqual([['/w/b/one.jpg', false], ['/w/c/one.jpg', false]])
    // (2 - 1) + (2 - 1); the non-originals' sizes: 100 + 100 + 200
    expect(after.total_duplicates).toBe(2)
    expect(after.wasted_space).toBe(400)
    // the last copies of a group are no duplicates for the confirmation
    const rest = after.duplicate_groups[0]
    expect(takesWholeGroup(rest, groupTargets(rest, new Set()))).toBe(true)
    expect(r.duplicate_groups[0].files).toHaveLength(3) // the given result is not changed
  })
})

describe('DuplicateCleanPage: the scan', () => {
  it('scans the work folders in the chosen mode, logs the start and preselects the non-originals', async () => {
    const scan = deferred('find_duplicates_async')
    const { w, state } = await mountDup()
    expect(w.find('[data-test="mode-both"]').classes()).toContain('active')
    expect(w.find('[data-test="handle-trash"]').classes()).toContain('active')
    await click(w, '[data-test="start"]')
    expect(bridge().callsOf('find_duplicates_async')).toEqual([{ paths: ['/w/a', '/w/b'], detectMode: 'both' }])
    expect(actions()).toEqual([
      '重复文件扫描：共 2 个目录\n  - /w/a\n  - /w/b\n  检测模式: MD5+大小双重匹配',
      '开始重复文件扫描\n参数:\n  检测模式: MD5+大小双重匹配\n  处理方式: 移至回收站\n  扫描目录: /w/a, /w/b',
    ])
    expect(state.isProcessing.value).toBe(true)
    expect(w.find('[data-test="stop-scan"]').text()).toBe('停止检测')
    expect(w.find('[data-test="start"]').exists()).toBe(false)
    bridge().emit('duplicate-progress', { total: 10, processed: 4, current_item: 'one.jpg', percentage: 20 })
    await nextTick()
    const panel = w.find('[data-test="scan-progress"]')
    expect(panel.text()).toContain('正在扫描重复文件')
    expect(panel.find('[data-test="percent"]').text()).toBe('20.0%')
    expect(panel.find('[data-test="total"]').text()).toBe('总数: 10')
    expect(panel.find('[data-test="processed"]').text()).toBe('已扫描: 4')
    expect(panel.find('[data-test="current"]').text()).toBe('当前: one.jpg')

    scan.resolve(scanResult())
    await settle()
    expect(state.isProcessing.value).toBe(false)
    expect(actions().at(-1)).toBe('扫描完成: 发现 3 组重复...')
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '发现 4 个重复文件，浪费空间 700 B' }])
    expect(selectedPaths(w)).toEqual(['/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg'])
    expect(w.find('[data-test="selected-count"]').text()).toBe('已选择 3 个文件')
    expect(w.find('[data-test="start"]').text()).toBe('重新检测')
    expect(w.find('[data-test="stats"]').text()).toBe('共扫描 10 个文件，发现 4 个重复，浪费空间 700 B')
  })

  it.each([
    ['md5', 'md5', ['/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg']],
    ['size', 'size', []],
    ['similar', 'similar', ['/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg']],
  ])('mode %s is sent as %s; its preselection', async (mode, sent, selected) => {
    const { w } = await scanned(mode)
    expect(bridge().callsOf('find_duplicates_async')[0].detectMode).toBe(sent)
    expect(selectedPaths(w)).toEqual(selected)
    expect(actions()[0].endsWith(`检测模式: ${{ md5: 'MD5精确匹配', size: '文件大小', similar: '相似图片(dHash)' }[mode]}`)).toBe(true)
  })

  it('shows each group: its key, size, count, the kept file and thumbnails of similar photos', async () => {
    bridge().answer('get_thumbnails_batch', ({ paths }) => Object.fromEntries(paths.map((p) => [p, `data:image/jpeg;base64,${p.length}`])))
    const { w } = await scanned('size')
    const titles = w.findAll('[data-test="group-title"]')
    expect(titles.map((e) => e.text())).toEqual(['MD5: d41d8cd98f00b204', 'MD5: size_200', '相似照片组'])
    expect(titles[0].attributes('title')).toBe('d41d8cd98f00b204e9800998ecf8427e')
    expect(groupCard(w, 0).text()).toContain('100 B')
    expect(groupCard(w, 0).find('[data-test="group-count"]').text()).toBe('3 个文件')
    expect(w.findAll('[data-test="keep"]').map((e) => e.text())).toEqual(['保留', '保留', '保留（最清晰）'])
    expect(groupCard(w, 0).findAll('.dup-thumb-box')).toHaveLength(0)
    await new Promise((r) => setTimeout(r, 40))
    await settle()
    const thumbs = groupCard(w, 2).findAll('img')
    expect(thumbs.map((i) => i.attributes('src'))).toEqual(['data:image/jpeg;base64,9', 'data:image/jpeg;base64,9'])
    expect(bridge().callsOf('get_thumbnails_batch')).toEqual([{ paths: ['/w/p1.jpg', '/w/p2.jpg'] }])
    // a selected original loses its tag
    await groupCard(w, 0).find('[data-path="/w/a/one.jpg"] input').setValue(true)
    expect(w.findAll('[data-test="keep"]')).toHaveLength(2)
  })

  it('toggles the selection from the toolbar and from each group', async () => {
    const { w } = await scanned()
    await click(w, '[data-test="select-all"]')
    expect(selectedPaths(w)).toEqual([])
    expect(w.find('[data-test="select-all"]').text()).toBe('选择重复项')
    expect(w.find('[data-test="clean-selected"]').attributes('disabled')).toBeDefined()
    await click(w, '[data-test="select-all"]')
    expect(selectedPaths(w)).toHaveLength(3)
    expect(w.find('[data-test="select-all"]').text()).toBe('取消选择')
    const card = groupCard(w, 0)
    expect(card.find('[data-test="select-dup"]').text()).toBe('取消选择')
    await click(card, '[data-test="select-dup"]')
    expect(selectedPaths(w)).toEqual(['/w/p1.jpg'])
    await click(card, '[data-test="select-group"]')
    expect(selectedPaths(w)).toEqual(['/w/a/one.jpg', '/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg'])
    expect(card.find('[data-test="select-group"]').text()).toBe('取消全选')
    await click(card, '[data-test="select-group"]')
    expect(selectedPaths(w)).toEqual(['/w/p1.jpg'])
  })

  it('a cancelled scan shows no result; a failed one says why and logs nothing', async () => {
    bridge().answer('find_duplicates_async', () => { throw '[CANCELLED] 用户已取消操作' })
    const { w } = await mountDup()
    await click(w, '[data-test="start"]')
    expect(w.find('[data-test="result"]').exists()).toBe(false)
    expect(w.find('[data-test="groups"]').exists()).toBe(false)
    expect(actions().at(-1)).toBe('已取消重复文件清理: /w/a, /w/b（重复文件扫描 - 取消）')
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '扫描已取消' }])
    expect(w.find('[data-test="start"]').text()).toBe('开始检测')

    notifyModule.notify.mockClear()
    bridge().answer('find_duplicates_async', () => { throw '任务执行异常: 磁盘错误' })
    const logged = actions().length
    await click(w, '[data-test="start"]')
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: '检测失败: 任务执行异常: 磁盘错误' }])
    expect(actions()).toHaveLength(logged + 2) // the two start lines only
  })

  it('an empty result says so', async () => {
    const { w } = await scanned('both', { total_files: 4, duplicate_groups: [], total_duplicates: 0, wasted_space: 0 })
    expect(w.find('[data-test="no-duplicates"]').text()).toBe('没有发现重复文件')
    expect(w.find('[data-test="select-all"]').exists()).toBe(false)
    expect(actions().at(-1)).toBe('扫描完成: 未发现重复文件...')
  })

  it('without work folders warns and sends nothing', async () => {
    const { w } = await mountDup({ dirs: [] })
    expect(w.find('[data-test="start"]').attributes('disabled')).toBeDefined()
    const page = w.findComponent(DuplicateCleanPage).vm.page
    await page.startScan()
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先选择待整理文件夹' }])
    expect(bridge().callsOf('find_duplicates_async')).toEqual([])
  })

  it('a stop pressed while the start is still being logged sends no scan', async () => {
    const logged = []
    bridge().answer('write_event', () => new Promise((resolve) => logged.push(resolve)))
    const { w } = await mountDup()
    await click(w, '[data-test="start"]')
    await click(w, '[data-test="stop-scan"]')
    while (logged.length) { logged.shift()(null); await settle() }
    expect(bridge().callsOf('find_duplicates_async')).toEqual([])
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: '正在停止扫描...' },
      { type: 'info', title: '提示', message: '扫描已取消' },
    ])
    expect(w.find('[data-test="result"]').exists()).toBe(false)
  })

  it('stops the scan through its scope, and says when the stop failed', async () => {
    deferred('find_duplicates_async')
    const { w } = await mountDup()
    await click(w, '[data-test="start"]')
    await click(w, '[data-test="stop-scan"]')
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'duplicate' }])
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '正在停止扫描...' }])
    bridge().answer('cancel_operation', () => { throw '没有这个操作' })
    await click(w, '[data-test="stop-scan"]')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '停止失败: 没有这个操作' })
  })
})

describe('DuplicateCleanPage: removal', () => {
  it('a size group with nothing selected removes nothing and asks nothing', async () => {
    const { w } = await scanned('size')
    await click(groupCard(w, 1), '[data-test="clean-group"]')
    expect(notifyModule.confirmBox).not.toHaveBeenCalled()
    expect(bridge().callsOf('clean_duplicates')).toEqual([])
  })

  it.each([
    ['trash, the non-originals', 'trash', null, 0, '移至回收站 2 个重复文件（共 200 B）？', { paths: ['/w/b/one.jpg', '/w/c/one.jpg'], useTrash: true }],
    ['delete, the whole group', 'delete', 'select-group', 0, '彻底删除整组 3 个文件（含保留项，共 300 B）？', { paths: ['/w/a/one.jpg', '/w/b/one.jpg', '/w/c/one.jpg'], useTrash: false }],
    ['trash, the similar group', 'trash', null, 2, '移至回收站 1 个重复文件（共 300 B）？', { paths: ['/w/p1.jpg'], useTrash: true }],
  ])('group confirmation: %s', async (_, mode, selectButton, index, text, args) => {
    bridge().answer('clean_duplicates', ({ paths }) => batch(paths.map(() => ({ success: true }))))
    const { w } = await scanned('size')
    await click(w, `[data-test="handle-${mode}"]`)
    if (selectButton) await click(groupCard(w, index), `[data-test="${selectButton}"]`)
    await click(groupCard(w, index), '[data-test="clean-group"]')
    expect(notifyModule.confirmBox.mock.calls[0][0]).toEqual({
      message: text, title: '确认清理', confirmButtonText: '确定', cancelButtonText: '取消', type: 'warning',
    })
    expect(bridge().callsOf('clean_duplicates')).toEqual([args])
  })

  it('a dismissed confirmation changes nothing', async () => {
    notifyModule.confirmBox.mockRejectedValue('cancel')
    const { w } = await scanned()
    await click(w, '[data-test="clean-selected"]')
    expect(boxes()).toEqual(['移至回收站选中的 3 个文件？'])
    expect(bridge().callsOf('clean_duplicates')).toEqual([])
    expect(selectedPaths(w)).toHaveLength(3)
  })

  it('removes the selection, counts again and logs every row', async () => {
    const clean = deferred('clean_duplicates')
    const { w, state } = await scanned()
    await click(w, '[data-test="handle-delete"]')
    await click(w, '[data-test="clean-selected"]')
    expect(boxes()).toEqual(['彻底删除选中的 3 个文件？'])
    expect(bridge().callsOf('clean_duplicates')).toEqual([{ paths: ['/w/b/one.jpg', '/w/c/one.jpg', '/w/p1.jpg'], useTrash: false }])
    expect(w.find('[data-test="clean-progress"]').text()).toContain('正在处理重复文件')
    expect(w.find('[data-test="stop-clean"]').text()).toBe('停止清理')
    expect(w.findAll('[data-test="clean-group"]').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    expect(state.isProcessing.value).toBe(true)
    bridge().emit('duplicate-clean-progress', { total: 3, processed: 1, current_item: '/w/c/one.jpg', percentage: 100 / 3 })
    await nextTick()
    expect(w.find('[data-test="clean-progress"] [data-test="percent"]').text()).toBe('33.3%')
    clean.resolve(batch([{ success: true }, { success: true }, { success: true }]))
    await settle()
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '已清理 3 个文件' }])
    expect(w.findAll('[data-test="group"]')).toHaveLength(1) // the size group
    expect(w.find('[data-test="stats"]').text()).toBe('共扫描 10 个文件，发现 1 个重复，浪费空间 200 B')
    expect(selectedPaths(w)).toEqual([])
    expect(w.find('[data-test="selected-count"]').exists()).toBe(false)
    expect(actions().at(-1)).toBe([
      '清理重复文件: /w (共3个文件)（全部成功）',
      '任务执行结果统计：', '成功: 3 个文件', '失败: 0 个文件', '', '详细文件列表：', '',
      '[成功] /w/b/one.jpg', '[成功] /w/c/one.jpg', '[成功] /w/p1.jpg',
    ].join('\n'))
  })

  it('a partial failure shows both notices; only the removed files leave, the failed ones show their error', async () => {
    bridge().answer('clean_duplicates', () => batch([{ success: true }, { success: false, error: '移至回收站失败: 权限不足' }]))
    const { w } = await scanned()
    await click(groupCard(w, 0), '[data-test="clean-group"]')
    expect(notes()).toEqual([
      { type: 'success', title: '成功', message: '已清理 1 个文件' },
      { type: 'warning', title: '提示', message: '1 个文件清理失败' },
    ])
    const rows = groupCard(w, 0).findAll('[data-test="file"]').map((r) => r.attributes('data-path'))
    expect(rows).toEqual(['/w/a/one.jpg', '/w/c/one.jpg'])
    expect(groupCard(w, 0).find('[data-path="/w/c/one.jpg"] [data-test="error"]').text()).toBe('移至回收站失败: 权限不足')
    // the failed file stays selected (a group removal leaves the selection but for what left)
    expect(selectedPaths(w)).toEqual(['/w/c/one.jpg', '/w/p1.jpg'])
    expect(w.find('[data-test="stats"]').text()).toBe('共扫描 10 个文件，发现 3 个重复，浪费空间 600 B')
    expect(actions().at(-1)).toContain('清理重复文件: /w (共2个文件)（部分成功）')
    expect(actions().at(-1)).toContain('[失败] /w/c/one.jpg\n  错误: 移至回收站失败: 权限不足')
  })

  it('after a toolbar removal the selection is empty even when files failed', async () => {
    bridge().answer('clean_duplicates', () => batch([{ success: false, error: 'x' }, { success: false, error: 'y' }, { success: false, error: 'z' }]))
    const { w } = await scanned()
    await click(w, '[data-test="clean-selected"]')
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '3 个文件清理失败' }])
    expect(selectedPaths(w)).toEqual([])
    expect(w.findAll('[data-test="error"]').map((e) => e.text())).toEqual(['x', 'y', 'z'])
    expect(w.find('[data-test="stats"]').text()).toBe('共扫描 10 个文件，发现 4 个重复，浪费空间 700 B')
  })

  it('move without an output folder: the warning strip at once, then the box, then the warning instead of a call', async () => {
    const { w } = await scanned('both', scanResult(), { output: '' })
    expect(w.find('[data-test="outdir-warning"]').exists()).toBe(false)
    await click(w, '[data-test="handle-move"]')
    expect(w.find('[data-test="outdir-warning"]').text()).toBe('请先在首页设置保存位置')
    await click(w, '[data-test="clean-selected"]')
    expect(boxes()).toEqual(['移动选中的 3 个文件？'])
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先在首页设置保存位置' }])
    expect(bridge().callsOf('move_files_batch')).toEqual([])
    expect(w.findAll('[data-test="group"]')).toHaveLength(3)
  })

  it('moves into the output folder and logs the target', async () => {
    bridge().answer('move_files_batch', () => batch([{ success: true }, { success: true }]))
    const { w } = await scanned()
    await click(w, '[data-test="handle-move"]')
    await click(groupCard(w, 0), '[data-test="clean-group"]')
    expect(boxes()).toEqual(['移动 2 个重复文件（共 200 B）？'])
    expect(bridge().callsOf('move_files_batch')).toEqual([{ sources: ['/w/b/one.jpg', '/w/c/one.jpg'], target: '/out' }])
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '已移动 2 个文件' }])
    expect(w.findAll('[data-test="group"]')).toHaveLength(2)
  })

  it.each([
    ['trash', 'clean_duplicates', '清理操作已取消', '清理重复文件 - 取消', '清理失败: 坏了'],
    ['move', 'move_files_batch', '移动操作已取消', '移动重复文件 - 取消', '移动失败: 坏了'],
  ])('%s: cancelled and failed runs', async (mode, cmd, cancelled, reason, failed) => {
    bridge().answer(cmd, () => { throw '[CANCELLED] 用户已取消操作' })
    const { w } = await scanned()
    await click(w, `[data-test="handle-${mode}"]`)
    await click(groupCard(w, 2), '[data-test="clean-group"]')
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: cancelled }])
    expect(actions().at(-1)).toBe(`已取消重复文件清理: /w/p1.jpg（${reason}）`)
    expect(w.findAll('[data-test="group"]')).toHaveLength(3)
    notifyModule.notify.mockClear()
    bridge().answer(cmd, () => { throw '坏了' })
    await click(groupCard(w, 2), '[data-test="clean-group"]')
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: failed }])
  })

  it('stops a removal through both of its scopes', async () => {
    deferred('clean_duplicates')
    const { w } = await scanned()
    await click(w, '[data-test="clean-selected"]')
    await click(w, '[data-test="stop-clean"]')
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'duplicate-clean' }, { scope: 'move' }])
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '正在停止清理...' }])
  })
})

describe('DuplicateCleanPage: a large result', () => {
  it('draws only the groups near the view, and all of them count', async () => {
    const groups = Array.from({ length: 3000 }, (_, i) => ({
      md5: `${String(i).padStart(32, '0')}`, size: 10, kind: 'exact',
      files: [file(`/w/${i}/a`, true, 10), file(`/w/${i}/b`, false, 10)],
    }))
    const { w } = await scanned('both', { total_files: 6000, duplicate_groups: groups, total_duplicates: 3000, wasted_space: 30000 })
    const drawn = w.findAll('[data-test="group"]').length
    expect(drawn).toBeGreaterThan(5)
    expect(drawn).toBeLessThan(60)
    expect(w.find('[data-test="selected-count"]').text()).toBe('已选择 3000 个文件')
    // the list box is as tall as every card with its gap: 2 rows of 36 px + 66 px + 12 px
    expect(w.find('[data-test="groups"]').attributes('style')).toContain(`height: ${3000 * (66 + 72 + 12)}px`)
  })

  it('the English page', async () => {
    setLanguage('en')
    const { w } = await scanned()
    expect(w.find('.page-header h2').text()).toBe('Duplicate Cleaner')
    expect(w.find('[data-test="stats"]').text()).toBe('Scanned 10 files, found 4 duplicates, wasting 700 B')
  })
})
