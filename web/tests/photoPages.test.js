import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { ElDatePicker, ElInputNumber, ElSelect } from 'element-plus'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import FixDatePage from '../src/pages/fix-date/FixDatePage.vue'
import ExifCleanPage from '../src/pages/exif-clean/ExifCleanPage.vue'
import WriteGpsPage from '../src/pages/write-gps/WriteGpsPage.vue'

import {
  actions, bridge, clickStart, deferred, mountWithFolders, notes, refusedThenAcceptedStop, settle, taskPageHooks,
} from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const mountPage = (Page, { dirs = ['/photos/a', '/photos/b'], ...opts } = {}) => mountWithFolders(Page, { dirs, ...opts })

// Two work folders: mixed letter cases and kinds; three JPEGs in all.
const scans = {
  '/photos/a': [
    { path: '/photos/a/IMG_20240115_143022.jpg' },
    { path: '/photos/a/scan.png' },
    { path: '/photos/a/y.JPEG' },
  ],
  '/photos/b': [
    { path: '/photos/b/notes.jpg.txt' },
    { path: '/photos/b/Z.JPG' },
  ],
}
const jpegs = ['/photos/a/IMG_20240115_143022.jpg', '/photos/a/y.JPEG', '/photos/b/Z.JPG']
const row = (src, ok, error = null) => ({
  source_path: src,
  target_path: ok ? `/out/${src.split('/').pop()}` : '',
  success: ok,
  error: ok ? null : error,
})

function answerScans() {
  bridge().answer('scan_directory', ({ path }) => scans[path] ?? [])
}

taskPageHooks()

// What differs between the three pages, for the flow they share.
const pages = [
  {
    name: 'FixDatePage',
    Page: FixDatePage,
    command: 'fix_date_taken_async',
    scope: 'fix-date',
    event: 'fix-date-progress',
    extraArgs: { dateSource: 'filename', specifiedTime: null },
    dirLine: '修复拍摄时间：共 2 个目录',
    startLog: '开始修复拍摄日期\n参数:\n  时间来源: 从文件名识别时间\n  保存位置: /out\n  文件数量: 3',
    resultHead: '修复拍摄时间: 共处理3个文件，保存到 /out',
    resultParams: '用户设置参数：\n  时间来源: 从文件名识别时间\n  保存位置: /out\n',
    cancelLog: '已取消修复拍摄时间: ',
    texts: { doneAll: '修复完成，共处理 3 个文件，已复制到保存位置', donePartial: '修复完成，成功 2 个，失败 1 个', cancelled: '修复操作已取消', failed: '修复失败: ', stop: '正在停止修复操作...', progressTitle: '正在修复拍摄时间' },
    prepare: () => {},
    breakSettings: (vm) => { vm.dateSource = 'specified' },
    pageCheck: '请先选择指定时间',
  },
  {
    name: 'ExifCleanPage',
    Page: ExifCleanPage,
    command: 'strip_exif_async',
    scope: 'exif-clean',
    event: 'exif-clean-progress',
    extraArgs: { options: { exif: true, gps: true, camera: true, xmp: true, photoshop: true } },
    dirLine: '照片脱敏：共 2 个目录',
    startLog: '开始清除EXIF\n参数:\n  清除内容: exif、gps、camera、xmp、photoshop\n  保存位置: /out\n  文件数量: 3',
    resultHead: '照片脱敏: 共处理3个文件，保存到 /out',
    resultParams: '用户设置参数：\n  清除内容: exif、gps、camera、xmp、photoshop\n  保存位置: /out\n',
    cancelLog: '已取消照片脱敏: ',
    texts: { doneAll: '脱敏完成，共处理 3 个文件，已复制到保存位置', donePartial: '脱敏完成，成功 2 个，失败 1 个', cancelled: '脱敏操作已取消', failed: '脱敏失败: ', stop: '正在停止脱敏操作...', progressTitle: '正在清除照片隐私信息' },
    prepare: () => {},
    breakSettings: (vm) => { vm.selected = [] },
    pageCheck: '请至少勾选一项要清除的隐私信息',
  },
  {
    name: 'WriteGpsPage',
    Page: WriteGpsPage,
    command: 'write_gps_async',
    scope: 'write-gps',
    event: 'write-gps-progress',
    extraArgs: { latitude: 28.682, longitude: 115.8579 },
    dirLine: '写入地理信息：共 2 个目录',
    startLog: '开始写入GPS\n参数:\n  坐标: 28.682000, 115.857900\n  保存位置: /out\n  文件数量: 3',
    resultHead: '写入地理信息: 共处理3个文件，保存到 /out',
    resultParams: '用户设置参数：\n  坐标: 28.682000, 115.857900\n  保存位置: /out\n',
    cancelLog: '已取消写入地理信息: ',
    texts: { doneAll: '写入完成，共处理 3 个文件，已复制到保存位置', donePartial: '写入完成，成功 2 个，失败 1 个', cancelled: '写入操作已取消', failed: '写入失败: ', stop: '正在停止写入操作...', progressTitle: '正在写入地理信息' },
    prepare: async (wrapper) => {
      await wrapper.find('[data-test="preset-nanchang"]').trigger('click')
      await settle()
    },
    breakSettings: () => {}, // 0, 0 at first
    pageCheck: '坐标为原点(0, 0)，请确认是否继续',
  },
]

describe.each(pages)('$name: the shared run', (p) => {
  it('checks the work folders, then the output folder, then its own settings', async () => {
    for (const [opts, key] of [
      [{ dirs: [], output: '' }, '请先选择待整理文件夹'],
      [{ dirs: ['/photos/a'], output: '' }, '请先选择保存位置'],
      [{ dirs: ['/photos/a'], output: '/out' }, p.pageCheck],
    ]) {
      notifyModule.notify.mockClear()
      const { wrapper } = await mountPage(p.Page, opts)
      p.breakSettings(wrapper.vm)
      await wrapper.vm.start()
      expect(notes()).toEqual([{ type: 'warning', title: '提示', message: key }])
      expect(bridge().calls.filter((c) => c.cmd !== 'cancel_operation')).toEqual([])
      wrapper.unmount()
    }
  })

  it('without work folders shows the hint and keeps the start button disabled', async () => {
    const { wrapper } = await mountPage(p.Page, { dirs: [] })
    expect(wrapper.find('[data-test="dirs-hint"]').text()).toBe('请先在左侧添加待整理文件夹')
    expect(wrapper.find('[data-test="start"]').attributes('disabled')).toBeDefined()
    const busy = await mountPage(p.Page, { busy: true })
    await p.prepare(busy.wrapper)
    expect(busy.wrapper.find('[data-test="start"]').attributes('disabled')).toBeDefined()
    expect(busy.wrapper.find('[data-test="dirs-hint"]').exists()).toBe(false)
  })

  it('sends every JPEG of a folder of 300,000 files', async () => {
    // More entries than a call may take as arguments: the paths are gathered one by one.
    const many = Array.from({ length: 300000 }, (_, i) => ({ path: `/photos/a/IMG_${i}.jpg` }))
    bridge().answer('scan_directory', ({ path }) => (path === '/photos/a' ? many : []))
    const cmd = deferred(p.command)
    const { wrapper } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)
    const [call] = bridge().callsOf(p.command)
    expect(call.paths).toHaveLength(300000)
    expect(call.paths[299999]).toBe('/photos/a/IMG_299999.jpg')
    cmd.resolve([])
    await settle()
  })

  it('collects the JPEGs folder by folder, runs with progress, and shows and logs the results', async () => {
    answerScans()
    const cmd = deferred(p.command)
    const { wrapper, state } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)

    expect(bridge().callsOf('scan_directory')).toEqual([{ path: '/photos/a' }, { path: '/photos/b' }])
    expect(bridge().callsOf(p.command)).toEqual([{ paths: jpegs, targetDir: '/out', ...p.extraArgs }])
    expect(actions()).toEqual([`${p.dirLine}\n  - /photos/a\n  - /photos/b`, p.startLog])
    expect(state.isProcessing.value).toBe(true)
    expect(wrapper.find('[data-test="stop"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="start"]').exists()).toBe(false)

    // progress shows only this page's event; a missing percentage counts 0
    const panel = () => wrapper.find('[data-test="progress"]')
    expect(panel().text()).toContain(p.texts.progressTitle)
    expect(wrapper.find('[data-test="percent"]').text()).toBe('0.0%')
    bridge().emit(p.event, { total: 3, processed: 2, current_item: 'y.JPEG', percentage: 200 / 3 })
    await nextTick()
    expect(wrapper.find('[data-test="percent"]').text()).toBe('66.7%')
    expect(wrapper.find('[data-test="total"]').text()).toBe('总数: 3')
    expect(wrapper.find('[data-test="processed"]').text()).toBe('已处理: 2')
    expect(wrapper.find('[data-test="current"]').text()).toBe('当前: y.JPEG')
    // the bar is as long as the printed number says, at every event
    const bar = () => wrapper.find('[data-test="bar"] .el-progress-bar__inner').element.style.width
    expect(bar()).toBe(`${200 / 3}%`)
    for (const [percentage, width] of [[21.6, '21.6%'], [23.1, '23.1%'], [0, '0%'], [140, '100%'], [-5, '0%']]) {
      bridge().emit(p.event, { total: 3, processed: 1, current_item: 'y.JPEG', percentage })
      await nextTick()
      expect(bar()).toBe(width)
    }
    const other = pages.find((o) => o.event !== p.event).event
    bridge().emit(other, { total: 9, processed: 9, current_item: null, percentage: 100 })
    bridge().emit(p.event, { total: 3, processed: 3, current_item: null, percentage: null })
    await nextTick()
    expect(wrapper.find('[data-test="percent"]').text()).toBe('0.0%')
    expect(wrapper.find('[data-test="current"]').exists()).toBe(false)

    cmd.resolve([row(jpegs[0], true), row(jpegs[1], false, '未能从文件名识别日期'), row(jpegs[2], true)])
    await settle()

    expect(state.isProcessing.value).toBe(false)
    expect(panel().exists()).toBe(false)
    expect(wrapper.find('[data-test="stats"]').text()).toBe('成功: 2 / 失败: 1')
    const failed = wrapper.findAll('[data-test="failed-row"]')
    expect(failed.map((r) => r.text())).toEqual(['y.JPEG未能从文件名识别日期'])
    expect(failed[0].find('[title]').attributes('title')).toBe('/photos/a/y.JPEG')
    expect(wrapper.find('[data-test="failed"]').text()).toContain('失败 1 个')
    expect(wrapper.find('[data-test="succeeded"]').text()).toContain('成功 2 个')
    expect(wrapper.findAll('[data-test="success-row"]').map((r) => r.text())).toEqual([
      'IMG_20240115_143022.jpg→IMG_20240115_143022.jpg', 'Z.JPG→Z.JPG',
    ])
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: p.texts.donePartial }])

    const logged = actions()
    expect(logged).toHaveLength(3)
    expect(logged[2].startsWith(`${p.resultHead}（部分成功）\n${p.resultParams}\n任务执行结果统计：\n成功: 2 个文件\n失败: 1 个文件`)).toBe(true)
    expect(logged[2]).toContain('[失败] /photos/a/y.JPEG → 未知\n  错误: 未能从文件名识别日期')
    expect(logged[2]).toContain('[成功] /photos/b/Z.JPG → Z.JPG')

    // a name opens its file
    await wrapper.findAll('[data-test="open-target"]')[1].trigger('click')
    expect(bridge().callsOf('open_in_explorer')).toEqual([{ path: '/out/Z.JPG' }])
  })

  it('reports a full success, and a new run clears the old results', async () => {
    answerScans()
    const cmd = deferred(p.command)
    const { wrapper } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)
    cmd.resolve(jpegs.map((src) => row(src, true)))
    await settle()
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: p.texts.doneAll }])
    expect(actions()[2].startsWith(`${p.resultHead}（全部成功）`)).toBe(true)
    expect(wrapper.find('[data-test="failed"]').exists()).toBe(false)

    const again = deferred(p.command)
    await clickStart(wrapper)
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    again.reject('任务执行异常: 磁盘已满')
    await settle()
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
  })

  it('stops through its own scope; a cancelled answer is no failure', async () => {
    answerScans()
    const cmd = deferred(p.command)
    const { wrapper, state } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)

    await refusedThenAcceptedStop(wrapper, state, true)
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: p.scope }, { scope: p.scope }])
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: p.texts.stop }])

    notifyModule.notify.mockClear()
    cmd.reject('[CANCELLED] 用户已取消操作')
    await settle()
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: p.texts.cancelled }])
    expect(actions()).toHaveLength(3)
    expect(actions()[2]).toBe(`${p.cancelLog}${jpegs.join(', ')}（源文件数: 3）`)
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
    expect(state.isProcessing.value).toBe(false)
    expect(wrapper.find('[data-test="start"]').exists()).toBe(true)
  })

  it('stopped while still scanning, sends no batch command and logs the run as cancelled', async () => {
    let release
    bridge().answer('scan_directory', ({ path }) => (path === '/photos/a'
      ? new Promise((r) => { release = () => r(scans[path]) })
      : scans[path]))
    const { wrapper, state } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)
    await wrapper.find('[data-test="stop"]').trigger('click')
    await settle()
    release()
    await settle()
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: p.scope }])
    expect(bridge().callsOf('scan_directory')).toEqual([{ path: '/photos/a' }])
    expect(bridge().callsOf(p.command)).toEqual([])
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: p.texts.stop },
      { type: 'info', title: '提示', message: p.texts.cancelled },
    ])
    expect(actions()[1]).toBe(`${p.cancelLog}${jpegs.slice(0, 2).join(', ')}（源文件数: 2）`)
    expect(state.isProcessing.value).toBe(false)

    // the next run is not affected by the earlier stop
    answerScans()
    bridge().answer(p.command, ({ paths }) => paths.map((src) => row(src, true)))
    await clickStart(wrapper)
    expect(bridge().callsOf(p.command)).toHaveLength(1)
  })

  it.each([
    ['the scan', () => bridge().answer('scan_directory', () => Promise.reject('扫描目录失败: 拒绝访问')), '扫描目录失败: 拒绝访问', 1],
    ['the command', () => { answerScans(); bridge().answer(p.command, () => Promise.reject('非法目录（必须是绝对路径）: out')) }, '非法目录（必须是绝对路径）: out', 2],
  ])('shows a refusal of %s as a failure and logs nothing more', async (_what, arrange, text, logCount) => {
    arrange()
    const { wrapper, state } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: `${p.texts.failed}${text}` }])
    expect(actions()).toHaveLength(logCount)
    expect(state.isProcessing.value).toBe(false)
    expect(wrapper.find('[data-test="results"]').exists()).toBe(false)
  })

  it('with no JPEG in the folders tells so and sends no command', async () => {
    bridge().answer('scan_directory', () => [{ path: '/photos/a/a.png' }, { path: '/photos/a/jpg' }])
    const { wrapper, state } = await mountPage(p.Page)
    await p.prepare(wrapper)
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'info', title: '提示', message: '没有找到 JPG 格式的照片' }])
    expect(bridge().callsOf(p.command)).toEqual([])
    expect(actions()).toEqual([`${p.dirLine}\n  - /photos/a\n  - /photos/b`])
    expect(state.isProcessing.value).toBe(false)
  })
})

describe('the photo pages in another language', () => {
  it('translate labels and field names when logging, but keep the fixed Chinese texts', async () => {
    setLanguage('en')
    answerScans()
    bridge().answer('fix_date_taken_async', ({ paths }) => paths.map((src) => row(src, true)))
    const { wrapper } = await mountPage(FixDatePage)
    expect(wrapper.find('[data-test="start"]').text()).toBe('Start Fixing')
    wrapper.vm.dateSource = 'specified'
    wrapper.vm.specifiedTime = '2024:01:15 14:30:22'
    await clickStart(wrapper)
    expect(actions()[0].startsWith('修复拍摄时间：共 2 个目录')).toBe(true)
    expect(actions()[1]).toBe('开始Fix capture date\n参数:\n  Time Source: 指定时间 2024:01:15 14:30:22\n  Save Location: /out\n  File Count: 3')
    expect(actions()[2]).toContain('用户设置参数：\n  Time Source: 指定时间 2024:01:15 14:30:22\n  Save Location: /out\n')
    expect(notes()).toEqual([{ type: 'success', title: 'Success', message: 'Done: 3 files processed and copied to the save location' }])
  })
})

describe('FixDatePage options', () => {
  it('offers the two sources with their hints and a picker for the given time', async () => {
    const { wrapper } = await mountPage(FixDatePage)
    const select = wrapper.findComponent(ElSelect)
    expect(select.props('modelValue')).toBe('filename')
    expect(select.props('placeholder')).toBe('选择时间来源')
    expect(wrapper.find('[data-test="source-hint"]').text()).toBe('从 IMG_20240115_143022 等常见命名中识别拍摄时间')
    expect(wrapper.find('[data-test="time-item"]').exists()).toBe(false)

    select.vm.$emit('update:modelValue', 'specified')
    await nextTick()
    expect(wrapper.find('[data-test="source-hint"]').text()).toBe('所有照片统一写入下方指定的时间')
    const picker = wrapper.findComponent(ElDatePicker)
    expect(picker.props()).toMatchObject({ type: 'datetime', format: 'YYYY-MM-DD HH:mm:ss', valueFormat: 'YYYY:MM:DD HH:mm:ss', placeholder: '选择日期和时间' })
  })

  it('needs a time for the given-time source, and sends none for the file-name source', async () => {
    answerScans()
    bridge().answer('fix_date_taken_async', ({ paths }) => paths.map((src) => row(src, true)))
    const { wrapper } = await mountPage(FixDatePage)
    wrapper.vm.dateSource = 'specified'
    await nextTick()
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先选择指定时间' }])
    expect(bridge().calls).toEqual([])

    // picked, then back to the file name: the time is kept but not sent
    wrapper.findComponent(ElDatePicker).vm.$emit('update:modelValue', '2024:01:15 14:30:22')
    await nextTick()
    wrapper.vm.dateSource = 'filename'
    await nextTick()
    expect(wrapper.find('[data-test="time-item"]').exists()).toBe(false)
    await clickStart(wrapper)
    wrapper.vm.dateSource = 'specified'
    await nextTick()
    expect(wrapper.findComponent(ElDatePicker).props('modelValue')).toBe('2024:01:15 14:30:22')
    await clickStart(wrapper)

    expect(bridge().callsOf('fix_date_taken_async').map(({ dateSource, specifiedTime }) => [dateSource, specifiedTime])).toEqual([
      ['filename', null],
      ['specified', '2024:01:15 14:30:22'],
    ])
  })
})

describe('ExifCleanPage options', () => {
  it('ticks all five at first and sends what is ticked; a re-ticked value goes last', async () => {
    answerScans()
    bridge().answer('strip_exif_async', ({ paths }) => paths.map((src) => row(src, true)))
    const { wrapper } = await mountPage(ExifCleanPage)
    const boxes = () => wrapper.findAll('input[type="checkbox"]')
    expect(wrapper.find('[data-test="options"]').text()).toBe('EXIF 拍摄信息GPS 位置相机品牌型号XMP 标记Photoshop 信息')
    expect(boxes().map((b) => b.element.checked)).toEqual([true, true, true, true, true])

    for (const b of boxes()) await b.setValue(false)
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请至少勾选一项要清除的隐私信息' }])
    expect(bridge().calls).toEqual([])

    await boxes()[3].setValue(true) // xmp
    await boxes()[0].setValue(true) // exif, ticked again after xmp
    expect(wrapper.vm.selected).toEqual(['xmp', 'exif'])
    await clickStart(wrapper)
    expect(bridge().callsOf('strip_exif_async')[0].options).toEqual({ exif: true, gps: false, camera: false, xmp: true, photoshop: false })
    expect(actions()[1]).toContain('  清除内容: xmp、exif\n')
  })
})

describe('WriteGpsPage options', () => {
  it('starts from 0, 0, which is refused with the origin warning', async () => {
    const { wrapper } = await mountPage(WriteGpsPage)
    const inputs = wrapper.findAllComponents(ElInputNumber)
    expect(inputs.map((i) => [i.props('modelValue'), i.props('min'), i.props('max'), i.props('precision'), i.props('step'), i.props('controlsPosition')])).toEqual([
      [0, -90, 90, 6, 0.000001, 'right'],
      [0, -180, 180, 6, 0.000001, 'right'],
    ])
    expect(wrapper.find('[data-test="start"]').attributes('disabled')).toBeUndefined()
    await clickStart(wrapper)
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '坐标为原点(0, 0)，请确认是否继续' }])
    expect(bridge().calls).toEqual([])
  })

  it.each([
    ['an emptied latitude', null, 120, '-90 到 90，北纬为正'],
    ['an emptied longitude', 30, null, '-90 到 90，北纬为正'],
    ['a latitude above 90', 90.5, 120, '-90 到 90，北纬为正'],
    ['a latitude below -90', -91, 120, '-90 到 90，北纬为正'],
    ['a longitude above 180', 30, 180.000001, '-180 到 180，东经为正'],
    ['a longitude below -180', 30, -200, '-180 到 180，东经为正'],
  ])('refuses %s', async (_what, lat, lng, message) => {
    const { wrapper } = await mountPage(WriteGpsPage)
    // the inputs clamp what is typed; the check guards whatever reaches the value
    wrapper.vm.latitude = lat
    wrapper.vm.longitude = lng
    await wrapper.vm.start()
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message }])
    expect(bridge().calls).toEqual([])
  })

  it('disables start and look-up while an input is empty', async () => {
    const { wrapper } = await mountPage(WriteGpsPage)
    wrapper.findAllComponents(ElInputNumber)[1].vm.$emit('update:modelValue', null)
    await nextTick()
    expect(wrapper.find('[data-test="start"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-test="query"]').attributes('disabled')).toBeDefined()
  })

  it('looks up the place of the coordinates and clears it when they change', async () => {
    let answer
    bridge().answer('query_location', () => new Promise((r) => { answer = r }))
    const { wrapper } = await mountPage(WriteGpsPage)
    await wrapper.find('[data-test="preset-hangzhou"]').trigger('click')
    await settle()
    expect([wrapper.vm.latitude, wrapper.vm.longitude]).toEqual([30.2741, 120.1551])
    await wrapper.find('[data-test="query"]').trigger('click')
    await nextTick()
    expect(bridge().callsOf('query_location')).toEqual([{ latitude: 30.2741, longitude: 120.1551 }])
    expect(wrapper.find('[data-test="location"]').text()).toBe('查询中...')
    answer({ latitude: 30.2741, longitude: 120.1551, province: '浙江省', city: '杭州市', district: '上城区', place: null })
    await settle()
    expect(wrapper.find('[data-test="location"]').text()).toBe('浙江省 杭州市 上城区')

    await wrapper.find('[data-test="preset-nanchang"]').trigger('click')
    await nextTick()
    expect(wrapper.find('[data-test="location"]').exists()).toBe(false)

    // an answer for the old point that comes after a change is dropped
    await wrapper.find('[data-test="query"]').trigger('click')
    const late = answer
    wrapper.findAllComponents(ElInputNumber)[0].vm.$emit('update:modelValue', 28.7)
    await nextTick()
    late({ province: '江西省', city: '南昌市', district: '东湖区', place: '八一广场' })
    await settle()
    expect(wrapper.find('[data-test="location"]').exists()).toBe(false)

    await wrapper.find('[data-test="query"]').trigger('click')
    answer({ province: '', city: '', district: '', place: null })
    await settle()
    expect(wrapper.find('[data-test="location"]').text()).toBe('未找到附近地名')
  })

  it('shows a refused look-up as an error and empties the preview', async () => {
    bridge().answer('query_location', () => Promise.reject('地理数据尚未加载完成'))
    const { wrapper } = await mountPage(WriteGpsPage)
    await wrapper.find('[data-test="preset-nanchang"]').trigger('click')
    await wrapper.find('[data-test="query"]').trigger('click')
    await settle()
    expect(wrapper.find('[data-test="location"]').exists()).toBe(false)
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: '查询失败: 地理数据尚未加载完成' }])
  })
})
