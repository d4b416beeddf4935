import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import FileOrganizePage from '../src/pages/file-organize/FileOrganizePage.vue'
import { organizePreview } from '../src/pages/file-organize/useFileOrganize.js'
import {
  actions, bridge, clickStart, deferred, mountWithFolders, notes, refusedThenAcceptedStop, settle, taskPageHooks,
} from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const STATE_KEY = 'orvanta-organize-state'

const mountPage = (opts) => mountWithFolders(FileOrganizePage, opts)

const chip = (w, tag) => w.find(`[data-test="tag-${tag}"]`)
const levels = (w) => w.findAll('[data-test="level"]').map((l) => l.text())
async function pick(w, ...tags) {
  for (const tag of tags) await chip(w, tag).trigger('click')
  await nextTick()
}

const meta = (size) => ({ modified: '2024-01-15 14:30:00', created: '2024-01-15 14:30:00', taken: null, size, format: 'jpg' })
const ok = (src, rel) => ({ source_path: src, target_path: `/out/${rel}`, success: true, error: null, metadata: meta(100), process_time_ms: 2 })
const bad = (src, error) => ({ source_path: src, target_path: '', success: false, error, metadata: null, process_time_ms: 1 })

taskPageHooks()

describe('FileOrganizePage: palette and folder levels', () => {
  it('offers the 13 tags in order; a chip adds its level once; a level click removes it and renumbers', async () => {
    const { wrapper } = await mountPage()
    expect(wrapper.findAll('[data-test="palette"] .tag-chip').map((c) => c.text())).toEqual([
      '文件类型', '年份', '月份', '日', '日期', '省份', '城市', '区县', '地点', '相机品牌', '相机型号', '扩展名', '文件大小',
    ])
    expect(wrapper.find('[data-test="levels"]').exists()).toBe(false)
    await pick(wrapper, 'year', 'year', 'type', 'month')
    expect(wrapper.vm.selectedTags).toEqual(['year', 'type', 'month'])
    expect(levels(wrapper)).toEqual(['1年份', '2文件类型', '3月份'])
    expect(chip(wrapper, 'year').classes()).toContain('active')
    await wrapper.findAll('[data-test="level"]')[0].trigger('click')
    expect(levels(wrapper)).toEqual(['1文件类型', '2月份'])
    expect(chip(wrapper, 'year').classes()).not.toContain('active')
    await wrapper.findAll('[data-test="level"]')[1].trigger('click')
    await wrapper.findAll('[data-test="level"]')[0].trigger('click')
    expect(wrapper.find('[data-test="levels"]').exists()).toBe(false)
  })

  it.each([
    [['type', 'year', 'month'], 'zh-CN', '图片/2024/01'],
    [['size', 'make', 'model'], 'zh-CN', '1-10MB/Canon/EOS_R5'],
    [['date', 'day', 'ext'], 'zh-CN', '2024-01-15/15/jpg'],
    [['province', 'city', 'district', 'place'], 'zh-CN', '浙江省/杭州市/滨江区/长河街道'],
    [['type', 'district'], 'zh-TW', '圖片/濱江區'],
    [['type', 'city'], 'en', 'Photos/Hangzhou'],
    [['weekday', 'year'], 'zh-CN', 'weekday/2024'],
  ])('previews %j in %s as %s', (tags, lang, text) => {
    setLanguage(lang)
    expect(organizePreview(tags)).toBe(text)
  })

  it('shows the preview under the levels, in the page language', async () => {
    const { wrapper } = await mountPage()
    await pick(wrapper, 'type', 'year', 'month')
    expect(wrapper.find('[data-test="preview"]').text()).toBe('图片/2024/01')
    setLanguage('en')
    await nextTick()
    expect(wrapper.find('[data-test="preview"]').text()).toBe('Photos/2024/01')
    expect(levels(wrapper)).toEqual(['1Type', '2Year', '3Month'])
  })

  it('keeps start disabled until a tag, a work folder and an output folder are there, and while any task runs', async () => {
    const disabled = (w) => w.find('[data-test="start"]').attributes('disabled') !== undefined
    for (const [opts, tags, expected] of [
      [{}, [], true],
      [{ dirs: [] }, ['year'], true],
      [{ output: '' }, ['year'], true],
      [{ busy: true }, ['year'], true],
      [{}, ['year'], false],
    ]) {
      const { wrapper } = await mountPage(opts)
      await pick(wrapper, ...tags)
      expect(disabled(wrapper)).toBe(expected)
      if (expected) {
        notifyModule.notify.mockClear()
        await wrapper.vm.start()
        if (!opts.busy) expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先选择待整理文件夹、保存位置和分类标签' }])
        expect(bridge().callsOf('organize_files_async')).toEqual([])
      }
      wrapper.unmount()
    }
  })
})

describe('FileOrganizePage: local storage', () => {
  it('restores the tags and the time source as stored, and writes every change and the last state', async () => {
    localStorage.setItem(STATE_KEY, JSON.stringify({ selectedTags: ['make', 'weekday'], timeSource: 'taken' }))
    const { wrapper } = await mountPage()
    expect(wrapper.vm.selectedTags).toEqual(['make', 'weekday'])
    expect(wrapper.vm.timeSource).toBe('taken')
    expect(levels(wrapper)).toEqual(['1相机品牌', '2weekday'])
    expect(wrapper.find('[data-test="preview"]').text()).toBe('Canon/weekday')

    await pick(wrapper, 'year')
    await settle()
    expect(JSON.parse(localStorage.getItem(STATE_KEY))).toEqual({ selectedTags: ['make', 'weekday', 'year'], timeSource: 'taken' })
    wrapper.vm.timeSource = 'created'
    await settle()
    expect(JSON.parse(localStorage.getItem(STATE_KEY)).timeSource).toBe('created')
    localStorage.removeItem(STATE_KEY)
    wrapper.unmount()
    expect(JSON.parse(localStorage.getItem(STATE_KEY))).toEqual({ selectedTags: ['make', 'weekday', 'year'], timeSource: 'created' })
  })

  it.each([
    ['unparsable', '{"selectedTags": ['],
    ['an empty time source', JSON.stringify({ selectedTags: ['day'], timeSource: '' })],
    ['a list', JSON.stringify(['year'])],
    ['tags of another kind', JSON.stringify({ selectedTags: 'year', timeSource: 7 })],
  ])('keeps the defaults for what is missing or unusable: %s', async (_what, raw) => {
    localStorage.setItem(STATE_KEY, raw)
    const { wrapper } = await mountPage()
    expect(wrapper.vm.timeSource).toBe('modified')
    expect(wrapper.vm.selectedTags).toEqual(raw.includes('"day"') ? ['day'] : [])
  })
})

describe('FileOrganizePage: a run', () => {
  it('sends the folders and the rule, follows the progress, lists failures first and logs the run', async () => {
    const cmd = deferred('organize_files_async')
    const { wrapper, state } = await mountPage()
    await pick(wrapper, 'type', 'year', 'month')
    wrapper.vm.timeSource = 'taken'
    await clickStart(wrapper)

    expect(bridge().callsOf('organize_files_async')).toEqual([{
      sourceDirs: ['/w/a', '/w/b'], targetDir: '/out', rule: { tags: ['type', 'year', 'month'], time_source: 'taken' },
    }])
    expect(actions()).toEqual(['文件整理：共 2 个目录\n  - /w/a\n  - /w/b\n  目标目录: /out'])
    expect(state.isProcessing.value).toBe(true)
    expect(wrapper.find('[data-test="start"]').exists()).toBe(false)

    expect(wrapper.find('[data-test="percent"]').text()).toBe('0.0%')
    bridge().emit('organize-progress', { total: 4, processed: 1, success_count: 1, fail_count: 0, current_file: 'b.jpg', percentage: 25 })
    await nextTick()
    expect(wrapper.find('[data-test="progress"]').text()).toContain('正在整理文件')
    expect(wrapper.find('[data-test="percent"]').text()).toBe('25.0%')
    expect(['total', 'processed', 'success', 'fail'].map((k) => wrapper.find(`[data-test="${k}"]`).text()))
      .toEqual(['总数: 4', '已处理: 1', '成功: 1', '失败: 0'])
    expect(wrapper.find('[data-test="current"]').text()).toBe('当前: b.jpg')
    expect(wrapper.find('[data-test="bar"] .el-progress-bar__inner').element.style.width).toBe('25%')

    // settings changed while it runs alter nothing of this run
    await pick(wrapper, 'day')
    cmd.resolve([
      ok('/w/a/a.jpg', '图片/2024/01/a.jpg'),
      bad('/w/a/x.bin', '移动文件失败: 目标文件已存在: /out/x.bin'),
      ok('/w/b/c.jpg', '图片/2024/02/c.jpg'),
      ok('/w/b/d.pdf', '文档/2023/05/d.pdf'),
    ])
    await settle()

    expect(state.isProcessing.value).toBe(false)
    expect(wrapper.find('[data-test="progress"]').exists()).toBe(false)
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '整理完成，成功 3 个，失败 1 个' }])
    expect(wrapper.find('[data-test="stats"]').text()).toBe('成功: 3 / 失败: 1')
    const sections = wrapper.findAll('[data-test="failed"], [data-test="succeeded"]').map((s) => s.attributes('data-test'))
    expect(sections).toEqual(['failed', 'succeeded'])
    expect(wrapper.find('[data-test="failed"]').text()).toContain('失败 1 个')
    expect(wrapper.find('[data-test="succeeded"]').text()).toContain('成功 3 个')
    expect(wrapper.findAll('[data-test="failed-row"]').map((r) => r.text())).toEqual(['x.bin移动文件失败: 目标文件已存在: /out/x.bin'])
    expect(wrapper.findAll('[data-test="success-row"]').map((r) => r.text())).toEqual([
      'a.jpg→图片/2024/01/a.jpg', 'c.jpg→图片/2024/02/c.jpg', 'd.pdf→文档/2023/05/d.pdf',
    ])
    await wrapper.find('[data-test="open-source"]').trigger('click')
    await wrapper.findAll('[data-test="open-target"]')[2].trigger('click')
    expect(bridge().callsOf('open_in_explorer')).toEqual([{ path: '/w/a/x.bin' }, { path: '/out/文档/2023/05/d.pdf' }])

    const logged = actions()
    expect(logged).toHaveLength(2)
    expect(logged[1].split('\n').slice(0, 7)).toEqual([
      '整理文件: /w (共4个文件)，保存到 /out（部分成功）',
      '用户设置参数：',
      '  时间数据来源: 拍摄日期',
      '  分类标签: 文件类型 > 年份 > 月份',
      '  源目录: /w/a, /w/b',
      '  目标目录: /out',
      '',
    ])
    expect(logged[1]).toContain('[成功] /w/b/c.jpg → 图片/2024/02/c.jpg [耗时=2ms, 修改时间=2024-01-15 14:30:00')
    expect(logged[1]).toContain('[失败] /w/a/x.bin → 未知 [耗时=1ms]\n  错误: 移动文件失败: 目标文件已存在: /out/x.bin')
    expect(bridge().callsOf('write_event')[1].size).toBe(300)
  })

  it('reports a full success', async () => {
    bridge().answer('organize_files_async', () => [ok('/w/a/a.jpg', 'a/a.jpg'), ok('/w/a/b.jpg', 'a/b.jpg')])
    const { wrapper } = await mountPage()
    await pick(wrapper, 'ext')
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '整理完成，共处理 2 个文件' }])
    expect(wrapper.find('[data-test="failed"]').exists()).toBe(false)
    expect(actions()[1].startsWith('整理文件: /w/a (共2个文件)，保存到 /out/a（全部成功）')).toBe(true)
  })

  it('a run that finds no files tells so, shows no results and still writes its result entry', async () => {
    bridge().answer('organize_files_async', () => [])
    const { wrapper } = await mountPage()
    await pick(wrapper, 'year')
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '没有找到需要整理的文件' }])
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    expect(actions()).toHaveLength(2)
    expect(actions()[1]).toBe([
      '整理文件: 共处理0个文件，保存到 无（全部成功）',
      '用户设置参数：',
      '  时间数据来源: 修改时间',
      '  分类标签: 年份',
      '  源目录: /w/a, /w/b',
      '  目标目录: /out',
      '',
      '任务执行结果统计：',
      '成功: 0 个文件',
      '失败: 0 个文件',
      '',
      '详细文件列表：',
      '',
    ].join('\n'))
  })

  it('shows any other failure as it is, logs nothing more and leaves no results', async () => {
    bridge().answer('organize_files_async', () => ({ ok: 1 }))
    const { wrapper } = await mountPage()
    await pick(wrapper, 'year')
    // an answer that is no list counts as none
    await clickStart(wrapper)
    notifyModule.notify.mockClear()
    bridge().answer('organize_files_async', () => Promise.reject('目标目录不能与源目录相同: /w/a'))
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: '整理失败: 目标目录不能与源目录相同: /w/a' }])
    expect(actions()).toHaveLength(3)
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
  })
})

describe('FileOrganizePage: stopping', () => {
  it('stops through its scope, then ends as cancelled with the cancel entry', async () => {
    const cmd = deferred('organize_files_async')
    bridge().answer('organize_files_async', () => new Promise((resolve, reject) => { cmd.resolve = resolve; cmd.reject = reject }))
    const { wrapper, state } = await mountPage()
    await pick(wrapper, 'year')
    await clickStart(wrapper)

    await refusedThenAcceptedStop(wrapper, state, { cancelled: true, message: '操作已取消' })
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '正在停止整理操作...' }])
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'organize' }, { scope: 'organize' }])

    notifyModule.notify.mockClear()
    cmd.reject('[CANCELLED] 用户已取消操作')
    await settle()
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '整理操作已取消' }])
    expect(actions()).toEqual([
      '文件整理：共 2 个目录\n  - /w/a\n  - /w/b\n  目标目录: /out',
      '已取消文件整理: /w/a, /w/b（源目录: /w/a, /w/b）',
    ])
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    expect(state.isProcessing.value).toBe(false)
  })

  it('stopped before the command went out, sends none and ends as cancelled', async () => {
    let release
    bridge().answer('write_event', () => new Promise((r) => { release = r }))
    const { wrapper, state } = await mountPage()
    await pick(wrapper, 'year')
    await clickStart(wrapper)
    await wrapper.find('[data-test="stop"]').trigger('click')
    await settle()
    release(null)
    bridge().answer('write_event', null)
    await settle()
    expect(bridge().callsOf('organize_files_async')).toEqual([])
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: '正在停止整理操作...' },
      { type: 'info', title: '提示', message: '整理操作已取消' },
    ])
    expect(actions()[1]).toBe('已取消文件整理: /w/a, /w/b（源目录: /w/a, /w/b）')
    expect(state.isProcessing.value).toBe(false)

    // the next run is not affected by the earlier stop
    bridge().answer('organize_files_async', [])
    await clickStart(wrapper)
    expect(bridge().callsOf('organize_files_async')).toHaveLength(1)
  })

  it('sends the stop again when the job it may have missed reports progress', async () => {
    deferred('organize_files_async')
    const { wrapper } = await mountPage()
    await pick(wrapper, 'year')
    await clickStart(wrapper)
    await wrapper.find('[data-test="stop"]').trigger('click')
    await settle()
    expect(bridge().callsOf('cancel_operation')).toHaveLength(1)
    for (let i = 0; i < 3; i++) bridge().emit('organize-progress', { total: 9, processed: i, success_count: i, fail_count: 0, current_file: 'a', percentage: i * 10 })
    await settle()
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'organize' }, { scope: 'organize' }])
  })
})

describe('FileOrganizePage: long result lists', () => {
  it('builds only the rows in view of 10,000 results, and the others as the list scrolls', async () => {
    const rows = Array.from({ length: 10000 }, (_, i) => (i % 1000 === 7 ? bad(`/w/a/f${i}.jpg`, '获取文件元数据失败') : ok(`/w/a/f${i}.jpg`, `y/f${i}.jpg`)))
    bridge().answer('organize_files_async', () => rows)
    const { wrapper } = await mountPage()
    await pick(wrapper, 'year')
    await clickStart(wrapper)
    expect(wrapper.find('[data-test="stats"]').text()).toBe('成功: 9990 / 失败: 10')
    const shown = wrapper.findAll('[data-test="success-row"]')
    expect(shown.length).toBeGreaterThan(3)
    expect(shown.length).toBeLessThan(20)
    expect(shown[0].text()).toBe('f0.jpg→y/f0.jpg')
    // ten failures are more than 200 px of rows too
    expect(wrapper.findAll('[data-test="failed-row"]').length).toBeLessThan(10)

    const list = wrapper.find('[data-test="succeeded"] .virtual-list')
    expect(list.attributes('style')).toContain('max-height: 200px')
    // the whole list's height is there for the scroll bar: 9990 rows of 40 px, 6 px apart
    expect(list.find('.virtual-list-body').attributes('style')).toContain(`height: ${9990 * 46 - 6}px`)
    list.element.scrollTop = 5000 * 46
    await list.trigger('scroll')
    const after = wrapper.findAll('[data-test="success-row"]').map((r) => r.text())
    expect(after.length).toBeLessThan(20)
    expect(after).toContain('f5005.jpg→y/f5005.jpg')
    expect(after).not.toContain('f0.jpg→y/f0.jpg')
  })
})
