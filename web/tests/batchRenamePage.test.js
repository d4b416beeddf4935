import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import BatchRenamePage from '../src/pages/batch-rename/BatchRenamePage.vue'
import { renamePreview, renameSeparators, tagPart, separatorPart, templateText } from '../src/pages/batch-rename/useBatchRename.js'
import {
  actions, bridge, clickStart, deferred, mountWithFolders, notes, refusedThenAcceptedStop, settle, taskPageHooks,
} from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const STATE_KEY = 'orvanta-rename-state'

const mountPage = (opts) => mountWithFolders(BatchRenamePage, opts)

// Two work folders with a subfolder entry each; three files in all.
const scans = {
  '/w/a': [
    { path: '/w/a/IMG_1.jpg', name: 'IMG_1.jpg', is_dir: false, size: 10 },
    { path: '/w/a/sub', name: 'sub', is_dir: true, size: 0 },
    { path: '/w/a/sub/notes.txt', name: 'notes.txt', is_dir: false, size: 5 },
  ],
  '/w/b': [{ path: '/w/b/IMG_2.JPG', name: 'IMG_2.JPG', is_dir: false, size: 20 }],
}
const files = ['/w/a/IMG_1.jpg', '/w/a/sub/notes.txt', '/w/b/IMG_2.JPG']
const answerScans = () => bridge().answer('scan_directory', ({ path }) => scans[path] ?? [])
const ok = (src, name) => ({ source_path: src, new_name: name, target_path: `/out/${name}`, success: true, error: null })
const bad = (src, error) => ({ source_path: src, new_name: '', target_path: '', success: false, error })

const click = async (w, sel) => { await w.find(sel).trigger('click'); await nextTick() }
const parts = (w) => w.findAll('[data-test="part"]').map((p) => p.text())
async function build(w, ...chips) {
  for (const c of chips) await click(w, `[data-test="${c}"]`)
}

taskPageHooks()

describe('BatchRenamePage: the template', () => {
  it('offers the 16 tags (no size bucket) and the four separators; chips append, parts repeat, a click removes', async () => {
    const { wrapper } = await mountPage()
    expect(wrapper.findAll('[data-test="palette"] .tag-chip').map((c) => c.attributes('data-test'))).toEqual([
      'tag-date', 'tag-time', 'tag-year', 'tag-month', 'tag-day', 'tag-type', 'tag-name', 'tag-ext', 'tag-index',
      'tag-province', 'tag-city', 'tag-district', 'tag-place', 'tag-make', 'tag-model', 'tag-exact_size',
    ])
    expect(wrapper.findAll('[data-test="separators"] .tag-chip').map((c) => c.text())).toEqual(['_', '-', '空格', '.'])
    expect(wrapper.find('[data-test="template"]').exists()).toBe(false)

    await build(wrapper, 'tag-date', 'sep-underscore', 'tag-index', 'sep-space', 'tag-index', 'sep-dot', 'tag-exact_size')
    expect(parts(wrapper)).toEqual(['日期', '_', '序号', '空格', '序号', '.', '文件大小'])
    expect(wrapper.vm.templateParts[3]).toEqual({ type: 'separator', value: ' ', label: 'rename.tag.space' })
    expect(wrapper.vm.templateParts[0]).toEqual({ type: 'tag', value: 'date', label: 'rename.tag.date' })
    expect(wrapper.find('[data-test="preview"]').text()).toBe('20240115_001 001.2.5MB')
    expect(wrapper.find('[data-test="keep-ext"]').text()).toBe('（保留原扩展名）')
    await wrapper.findAll('[data-test="part"]')[2].trigger('click')
    expect(parts(wrapper)).toEqual(['日期', '_', '空格', '序号', '.', '文件大小'])
  })

  it.each([
    [['date', '_', 'index'], 7, 'zh-CN', '20240115_007'],
    [['date', '_', 'index'], 1234, 'zh-CN', '20240115_1234'],
    [['year', '-', 'month', '-', 'day', ' ', 'time'], 1, 'zh-CN', '2024-01-15 143000'],
    [['type', '_', 'name', '.', 'ext'], 1, 'zh-CN', '图片_photo.jpg'],
    [['make', 'model', '_', 'province', 'city', 'district', 'place'], 1, 'zh-CN', 'CanonEOSR5_浙江省杭州市西湖区断桥'],
    [['type', '_', 'district'], 1, 'zh-TW', '圖片_西湖區'],
    [['type', '_', 'place'], 1, 'en', 'Photo_Broken Bridge'],
    [['size', '_', 'weekday'], 1, 'zh-CN', 'size_weekday'],
  ])('previews %j from %i in %s as %s', (spec, start, lang, text) => {
    setLanguage(lang)
    const sep = (v) => separatorPart(renameSeparators.find((s) => s.value === v))
    const list = spec.map((x) => (/^[_\-. ]$/.test(x) ? sep(x) : tagPart(x)))
    expect(renamePreview(list, start)).toBe(text)
  })

  it('writes the template for the log as its tags\' labels and separators\' texts', () => {
    const list = [tagPart('date'), separatorPart(renameSeparators[2]), tagPart('index'), separatorPart(renameSeparators[0]), tagPart('make')]
    expect(templateText(list)).toBe('日期 序号_相机品牌')
  })

  it('keeps start disabled without a tag, without work folders, and while any task runs, and says why when asked', async () => {
    const disabled = (w) => w.find('[data-test="start"]').attributes('disabled') !== undefined
    const { wrapper } = await mountPage()
    expect(disabled(wrapper)).toBe(true)
    await build(wrapper, 'sep-underscore', 'sep-dash')
    expect(disabled(wrapper)).toBe(true)
    await wrapper.vm.start()
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '模板至少需要一个标签，纯分隔符无法命名' }])
    await build(wrapper, 'tag-name')
    expect(disabled(wrapper)).toBe(false)
    wrapper.unmount()

    for (const [opts, expected, message] of [
      [{ dirs: [] }, true, '请先选择待整理文件夹'],
      [{ output: '' }, false, '请先选择保存位置'],
      [{ busy: true }, true, null],
    ]) {
      notifyModule.notify.mockClear()
      const m = await mountPage(opts)
      await build(m.wrapper, 'tag-name')
      expect(disabled(m.wrapper)).toBe(expected)
      await m.wrapper.vm.start()
      expect(notes()).toEqual(message ? [{ type: 'warning', title: '提示', message }] : [])
      m.wrapper.unmount()
    }
    expect(bridge().calls.filter((c) => c.cmd !== 'write_event')).toEqual([])
    expect(actions()).toEqual([])
  })
})

describe('BatchRenamePage: local storage', () => {
  const stored = {
    templateParts: [{ type: 'tag', value: 'date', label: 'rename.tag.date' }, { type: 'separator', value: '-', label: '-' }, { type: 'tag', value: 'index', label: 'rename.tag.index' }],
    startIndex: 12,
    timeSource: 'taken',
  }

  it('restores the template, the start index and the time source, and writes every change and the last state', async () => {
    localStorage.setItem(STATE_KEY, JSON.stringify(stored))
    const { wrapper } = await mountPage()
    expect(parts(wrapper)).toEqual(['日期', '-', '序号'])
    expect(wrapper.vm.startIndex).toBe(12)
    expect(wrapper.vm.timeSource).toBe('taken')
    expect(wrapper.find('[data-test="preview"]').text()).toBe('20240115-012')
    expect(wrapper.find('[data-test="start-index"] input').element.value).toBe('12')

    await build(wrapper, 'sep-dot')
    await settle()
    expect(JSON.parse(localStorage.getItem(STATE_KEY)).templateParts.at(-1)).toEqual({ type: 'separator', value: '.', label: '.' })
    wrapper.vm.startIndex = 3
    await settle()
    expect(JSON.parse(localStorage.getItem(STATE_KEY)).startIndex).toBe(3)
    localStorage.removeItem(STATE_KEY)
    wrapper.unmount()
    expect(JSON.parse(localStorage.getItem(STATE_KEY))).toEqual({
      templateParts: [...stored.templateParts, { type: 'separator', value: '.', label: '.' }], startIndex: 3, timeSource: 'taken',
    })
  })

  it.each([
    ['a start index of 0', { ...stored, startIndex: 0 }, 1],
    ['no start index', { templateParts: stored.templateParts, timeSource: 'taken' }, 1],
    ['a start index that is no number', { ...stored, startIndex: 'x' }, 1],
    ['a start index beyond the input', { ...stored, startIndex: 20000 }, 9999],
  ])('keeps what it can of a state with %s', async (_what, state, index) => {
    localStorage.setItem(STATE_KEY, JSON.stringify(state))
    const { wrapper } = await mountPage()
    expect(wrapper.vm.startIndex).toBe(index)
    expect(wrapper.vm.timeSource).toBe('taken')
    expect(parts(wrapper)).toEqual(['日期', '-', '序号'])
    expect(wrapper.find('[data-test="preview"]').text()).toBe(`20240115-${String(index).padStart(3, '0')}`)
  })

  it('drops parts it cannot draw and ignores an unreadable entry', async () => {
    localStorage.setItem(STATE_KEY, JSON.stringify({ templateParts: [null, { type: 'tag' }, { type: 'Tag', value: 'date' }, { type: 'tag', value: 'name' }], timeSource: '' }))
    let m = await mountPage()
    expect(parts(m.wrapper)).toEqual(['原文件名'])
    expect(m.wrapper.vm.timeSource).toBe('modified')
    m.wrapper.unmount()
    localStorage.setItem(STATE_KEY, '{"templateParts": [')
    m = await mountPage()
    expect(m.wrapper.vm.templateParts).toEqual([])
    expect(m.wrapper.vm.startIndex).toBe(1)
  })
})

describe('BatchRenamePage: a run', () => {
  it('lists every file of the work folders, sends them with the rule, follows the progress and shows and logs the results', async () => {
    answerScans()
    const cmd = deferred('batch_rename_async')
    const { wrapper, state } = await mountPage()
    await build(wrapper, 'tag-date', 'sep-underscore', 'tag-index')
    wrapper.vm.startIndex = 7
    wrapper.vm.timeSource = 'created'
    await clickStart(wrapper)

    expect(bridge().callsOf('scan_directory')).toEqual([{ path: '/w/a' }, { path: '/w/b' }])
    expect(bridge().callsOf('batch_rename_async')).toEqual([{
      paths: files,
      targetDir: '/out',
      rule: {
        template_parts: [{ part_type: 'tag', value: 'date' }, { part_type: 'separator', value: '_' }, { part_type: 'tag', value: 'index' }],
        time_source: 'created',
        start_index: 7,
      },
    }])
    expect(actions()).toEqual(['批量重命名：共 2 个目录\n  - /w/a\n  - /w/b'])
    expect(state.isProcessing.value).toBe(true)

    expect(wrapper.find('[data-test="percent"]').text()).toBe('0.0%')
    expect(wrapper.find('[data-test="current"]').exists()).toBe(false)
    bridge().emit('rename-progress', { total: 3, processed: 1, current_item: 'notes.txt', percentage: 100 / 3 })
    await nextTick()
    expect(wrapper.find('[data-test="progress"]').text()).toContain('正在重命名文件')
    expect(wrapper.find('[data-test="percent"]').text()).toBe('33.3%')
    expect(wrapper.find('[data-test="total"]').text()).toBe('总数: 3')
    expect(wrapper.find('[data-test="processed"]').text()).toBe('已处理: 1')
    expect(wrapper.find('[data-test="current"]').text()).toBe('当前: notes.txt')

    cmd.resolve([ok(files[0], '20240115_007.jpg'), bad(files[1], '源文件不存在'), ok(files[2], '20240115_008.JPG')])
    await settle()
    expect(state.isProcessing.value).toBe(false)
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '重命名完成，成功 2 个，失败 1 个' }])
    expect(wrapper.find('[data-test="stats"]').text()).toBe('成功: 2 / 失败: 1')
    expect(wrapper.findAll('[data-test="failed"], [data-test="succeeded"]').map((s) => s.attributes('data-test'))).toEqual(['failed', 'succeeded'])
    expect(wrapper.findAll('[data-test="failed-row"]').map((r) => r.text())).toEqual(['notes.txt源文件不存在'])
    expect(wrapper.findAll('[data-test="success-row"]').map((r) => r.text())).toEqual(['IMG_1.jpg→20240115_007.jpg', 'IMG_2.JPG→20240115_008.JPG'])
    const target = wrapper.findAll('[data-test="open-target"]')[1]
    expect(target.attributes('title')).toBe('/out/20240115_008.JPG')
    await target.trigger('click')
    await wrapper.findAll('[data-test="open-source"]')[0].trigger('click')
    expect(bridge().callsOf('open_in_explorer')).toEqual([{ path: '/out/20240115_008.JPG' }, { path: '/w/a/IMG_1.jpg' }])

    const logged = actions()
    expect(logged).toHaveLength(2)
    expect(logged[1]).toBe([
      '批量重命名: /w (共3个文件)，保存到 /out（部分成功）',
      '用户设置参数：',
      '  时间数据来源: 创建时间',
      '  重命名模板: 日期_序号',
      '  起始序号: 7',
      '  源文件: 3 个',
      '  目标目录: /out',
      '',
      '任务执行结果统计：',
      '成功: 2 个文件',
      '失败: 1 个文件',
      '',
      '详细文件列表：',
      '',
      '[成功] /w/a/IMG_1.jpg → 20240115_007.jpg → /out/20240115_007.jpg',
      '[失败] /w/a/sub/notes.txt → 未知 → 未知',
      '  错误: 源文件不存在',
      '[成功] /w/b/IMG_2.JPG → 20240115_008.JPG → /out/20240115_008.JPG',
    ].join('\n'))
  })

  it('reports a full success', async () => {
    answerScans()
    bridge().answer('batch_rename_async', ({ paths }) => paths.map((p, i) => ok(p, `n${i}.x`)))
    const { wrapper } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '重命名完成，共处理 3 个文件，已移动到保存位置' }])
    expect(actions()[1].startsWith('批量重命名: /w (共3个文件)，保存到 /out（全部成功）')).toBe(true)
  })

  it('work folders without files: the command still runs, tells there was nothing and logs the empty run', async () => {
    bridge().answer('scan_directory', ({ path }) => [{ path: `${path}/empty`, is_dir: true }])
    bridge().answer('batch_rename_async', [])
    const { wrapper } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    expect(bridge().callsOf('batch_rename_async')[0].paths).toEqual([])
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '没有找到需要重命名的文件' }])
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    expect(actions()[1].split('\n').slice(0, 11)).toEqual([
      '批量重命名: 共处理0个文件，保存到 无（全部成功）',
      '用户设置参数：',
      '  时间数据来源: 修改时间',
      '  重命名模板: 原文件名',
      '  起始序号: 1',
      '  源文件: 0 个',
      '  目标目录: /out',
      '',
      '任务执行结果统计：',
      '成功: 0 个文件',
      '失败: 0 个文件',
    ])
  })

  it.each([
    ['the listing', () => bridge().answer('scan_directory', () => Promise.reject('读取目录失败: 拒绝访问')), '读取目录失败: 拒绝访问'],
    ['the command', () => { answerScans(); bridge().answer('batch_rename_async', () => Promise.reject('拒绝操作目录: /w/a/sub')) }, '拒绝操作目录: /w/a/sub'],
  ])('shows a failure of %s as it is and logs nothing more', async (_what, arrange, text) => {
    arrange()
    const { wrapper, state } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: `重命名失败: ${text}` }])
    expect(actions()).toHaveLength(1)
    expect(state.isProcessing.value).toBe(false)
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
  })
})

describe('BatchRenamePage: stopping', () => {
  it('stops the job through its scope and ends as cancelled with the cancel entry', async () => {
    answerScans()
    const cmd = deferred('batch_rename_async')
    const { wrapper, state } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    await refusedThenAcceptedStop(wrapper, state, { cancelled: true, message: '操作已取消' }, '通道已关闭')
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '正在停止重命名操作...' }])
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'rename' }, { scope: 'rename' }])
    notifyModule.notify.mockClear()
    cmd.reject('[CANCELLED] 用户已取消操作')
    await settle()
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '重命名操作已取消' }])
    expect(actions()).toEqual(['批量重命名：共 2 个目录\n  - /w/a\n  - /w/b', `已取消批量重命名: ${files.join(', ')}（源文件数: 3）`])
    expect(state.isProcessing.value).toBe(false)
    expect(wrapper.find('[data-test="start"]').exists()).toBe(true)
  })

  it('stopped while the folders are still listed, sends no rename and ends as cancelled', async () => {
    let release
    bridge().answer('scan_directory', ({ path }) => (path === '/w/a' ? new Promise((r) => { release = () => r(scans[path]) }) : scans[path]))
    bridge().answer('batch_rename_async', ({ paths }) => paths.map((p) => ok(p, 'x')))
    const { wrapper, state } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    await click(wrapper, '[data-test="stop"]')
    await settle()
    release()
    await settle()
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'rename' }])
    expect(bridge().callsOf('scan_directory')).toEqual([{ path: '/w/a' }])
    expect(bridge().callsOf('batch_rename_async')).toEqual([])
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: '正在停止重命名操作...' },
      { type: 'info', title: '提示', message: '重命名操作已取消' },
    ])
    expect(actions()[1]).toBe('已取消批量重命名: /w/a/IMG_1.jpg, /w/a/sub/notes.txt（源文件数: 2）')
    expect(state.isProcessing.value).toBe(false)

    // the next run is not affected by the earlier stop
    answerScans()
    await clickStart(wrapper)
    expect(bridge().callsOf('batch_rename_async')).toHaveLength(1)
  })

  it('stopped on the last folder\'s answer, still sends nothing', async () => {
    let release
    bridge().answer('scan_directory', ({ path }) => (path === '/w/b' ? new Promise((r) => { release = () => r(scans[path]) }) : scans[path]))
    const { wrapper } = await mountPage()
    await build(wrapper, 'tag-name')
    await clickStart(wrapper)
    await click(wrapper, '[data-test="stop"]')
    release()
    await settle()
    expect(bridge().callsOf('batch_rename_async')).toEqual([])
    expect(actions()[1]).toBe(`已取消批量重命名: ${files.join(', ')}（源文件数: 3）`)
  })
})
