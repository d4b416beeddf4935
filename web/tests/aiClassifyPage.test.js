import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage, t } from '../src/shell/i18n.js'
import { loadSettings, saveSettings } from '../src/shell/settings.js'
import {
  FACE_MODEL_TEXT, appendCapped, chartColors, chartOption, chartSlices, imagesWithoutPersons, modelSelection,
  thresholdLabel, thresholdPresets,
} from '../src/pages/ai-classify/aiClassify.js'
import AiClassifyPage from '../src/pages/ai-classify/AiClassifyPage.vue'
import { mountPage, settle, sharedState, unmountAll } from './pageHarness.js'
import { actions, bridge, notes } from './taskPages.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn(), promptBox: vi.fn() }))

// ECharts draws on a canvas the test document lacks; a recording stand-in takes its place.
const charts = []
vi.mock('../src/shell/echarts.js', () => ({
  init: (el) => {
    const chart = { el, calls: [] }
    for (const name of ['setOption', 'resize', 'dispose']) chart[name] = (...args) => chart.calls.push([name, ...args])
    charts.push(chart)
    return chart
  },
}))

const $ = (sel) => document.querySelector(`[data-test="${sel}"]`)
const $$ = (sel) => [...document.querySelectorAll(`[data-test="${sel}"]`)]

// Two work folders; four images among other entries (letter cases, a folder, a look-alike name).
const scans = {
  '/photos/a': [
    { path: '/photos/a/anna.jpg', is_dir: false },
    { path: '/photos/a/notes.txt', is_dir: false },
    { path: '/photos/a/red.PNG', is_dir: false },
    { path: '/photos/a/album.jpg', is_dir: true },
  ],
  '/photos/b': [
    { path: '/photos/b/bob.heic', is_dir: false },
    { path: '/photos/b/green.gif', is_dir: false },
    { path: '/photos/b/x.jpg.txt', is_dir: false },
  ],
}
const images = ['/photos/a/anna.jpg', '/photos/a/red.PNG', '/photos/b/bob.heic', '/photos/b/green.gif']

const face = (path, similarity, x = 0.1) => ({ path, name: path.split('/').pop(), similarity, crop: { x, y: 0.2, w: 0.3, h: 0.3 } })
const group = (id, name, photos, confirmed = false) => ({ id, name, confirmed, photos })
const result = (path, category, confidence = 0.9, success = true) => ({
  source_path: path, success, error: success ? null : '无法打开图片: 坏文件', category: success ? category : null,
  confidence: success ? confidence : null, process_time_ms: success ? 12 : null,
})
const person = (id, name, confirmed = false) => ({ id, name, confirmed, centroid: [1, 0], photo_count: 1 })

function answerScans() {
  bridge().answer('scan_directory', ({ path }) => scans[path] ?? [])
}

// A command whose answer the test gives when it wants.
function deferred(cmd) {
  const d = { started: 0 }
  bridge().answer(cmd, () => {
    d.started++
    return new Promise((resolve, reject) => { d.resolve = resolve; d.reject = reject })
  })
  return d
}

async function open({ dirs = ['/photos/a', '/photos/b'], output = '/out', busy = false, settings } = {}) {
  if (settings) saveSettings(settings)
  const state = sharedState({
    workDirs: ref(dirs.map((path) => ({ path, name: path.split('/').pop() }))),
    outputDir: ref(output),
    isProcessing: ref(busy),
  })
  const p = await mountPage(AiClassifyPage, state)
  return { ...p, ai: p.page.value.ai }
}

async function click(sel) {
  $(sel).click()
  await settle()
}

beforeEach(() => {
  notifyModule.notify.mockClear()
  notifyModule.promptBox.mockReset()
  charts.length = 0
  setLanguage('zh-CN')
})
afterEach(() => {
  unmountAll()
  setLanguage('zh-CN')
})

describe('category chart data', () => {
  const rows = (counts) => counts.flatMap((n, i) => Array.from({ length: n }, (_, k) => result(`/p/${i}-${k}.jpg`, `cat${i}`)))

  it('gives the seven largest categories and one slice for the rest (5,4,3,3,2,2,1,1,1,1)', () => {
    const slices = chartSlices(rows([5, 4, 3, 3, 2, 2, 1, 1, 1, 1]), '其他')
    expect(slices.map((s) => [s.name, s.value])).toEqual([
      ['cat0', 5], ['cat1', 4], ['cat2', 3], ['cat3', 3], ['cat4', 2], ['cat5', 2], ['cat6', 1], ['其他', 3],
    ])
    expect(slices.map((s) => s.color)).toEqual(chartColors)
    expect(slices.reduce((a, s) => a + s.share, 0)).toBeCloseTo(1)
    expect(slices[0].share).toBeCloseTo(5 / 23)
  })

  it.each([
    ['no results', [], []],
    ['only failures and empty categories', [result('/a.jpg', 'x', 0.5, false), { ...result('/b.jpg', ''), category: '' }], []],
    ['seven categories: no rest slice', rows([1, 1, 1, 1, 1, 1, 1]), ['cat0', 'cat1', 'cat2', 'cat3', 'cat4', 'cat5', 'cat6']],
  ])('%s', (_, list, names) => {
    expect(chartSlices(list, '其他').map((s) => s.name)).toEqual(names)
  })

  it('keeps the order of first appearance among equal counts, and "other" from the back end is a category', () => {
    const list = [result('/1', 'other'), result('/2', 'cat'), result('/3', 'dog'), result('/4', 'dog'), result('/5', 'cat')]
    expect(chartSlices(list, '其他').map((s) => [s.name, s.value])).toEqual([['cat', 2], ['dog', 2], ['other', 1]])
  })

  it('draws a centred donut with radii 58 % and 82 %, no labels, the eight colours and the count tooltip', () => {
    const option = chartOption([{ name: 'dog', value: 2 }], (cat, n) => t('ai.result.categoryCount', { cat, n }))
    expect(option.series[0]).toMatchObject({
      type: 'pie', radius: ['58%', '82%'], center: ['50%', '50%'], label: { show: false }, labelLine: { show: false },
      data: [{ name: 'dog', value: 2 }],
    })
    expect(option.backgroundColor).toBe('transparent')
    expect(option.color).toEqual(['#5B8DEF', '#67C23A', '#E6A23C', '#F56C6C', '#9C6FE4', '#36B5A0', '#D9822B', '#909399'])
    expect(option.tooltip.formatter({ name: 'dog', value: 2 })).toBe('dog: 2 张')
  })
})

describe('model and threshold display', () => {
  it.each([
    ['unset', {}, 'zh-CN', { id: '', builtin: false, name: '' }],
    ['small built-in', { defaultModelId: 'yolov8n-cls' }, 'zh-CN', { id: 'yolov8n-cls', builtin: true, name: 'YOLOv8n (快速)' }],
    ['large built-in', { defaultModelId: 'yolov8s-cls' }, 'zh-CN', { id: 'yolov8s-cls', builtin: true, name: 'YOLOv8s (精准)' }],
    ['built-in in English', { defaultModelId: 'yolov8s-cls' }, 'en', { id: 'yolov8s-cls', builtin: true, name: 'YOLOv8s (Accurate)' }],
    ['registered file', { defaultModelId: '/m/colour.onnx', customModels: [{ id: '/m/other.onnx', name: 'x' }, { id: '/m/colour.onnx', name: '颜色' }] }, 'zh-CN',
      { id: '/m/colour.onnx', builtin: false, name: '颜色' }],
    ['unregistered file', { defaultModelId: '/m/lost.onnx', customModels: [] }, 'zh-CN', { id: '/m/lost.onnx', builtin: false, name: '/m/lost.onnx' }],
  ])('%s', (_, settings, lang, expected) => {
    setLanguage(lang)
    expect(modelSelection(settings, t)).toEqual(expected)
  })

  it('labels the presets with their whole percent', () => {
    expect(thresholdPresets.map((p) => thresholdLabel(p, t))).toEqual(['宽松 (5%)', '标准 (15%)', '严格 (35%)', '极严格 (60%)'])
    setLanguage('en')
    expect(thresholdLabel(thresholdPresets[3], t)).toBe('Very strict (60%)')
  })

  it('shows the face models actually used in face mode', async () => {
    const p = await open()
    p.ai.mode.value = 'face'
    await settle()
    expect($('model-name').textContent).toBe(FACE_MODEL_TEXT)
    expect($('model-hint').textContent).toBe(t('ai.face.modelHint'))
    expect(t('ai.face.modelHint')).toContain('BlazeFace')
    expect($('threshold')).toBeNull()
  })
})

describe('live results', () => {
  it('keep the newest 500 (appendCapped)', () => {
    let list = []
    for (let i = 0; i < 502; i++) list = appendCapped(list, i)
    expect(list).toHaveLength(500)
    expect(list[0]).toBe(2)
    expect(list[499]).toBe(501)
  })

  it('hold at most the last 500 during a long run; the answer then replaces them all', async () => {
    answerScans()
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    p.ai.mode.value = 'content'
    const job = deferred('classify_images_async')
    await click('start')
    expect(job.started).toBe(1)
    const all = Array.from({ length: 620 }, (_, i) => result(`/photos/a/${i}.jpg`, i % 2 ? 'cat' : 'dog'))
    all.forEach((r, i) => bridge().emit('classify-progress', {
      total: 620, processed: i + 1, current_item: r.source_path, percentage: ((i + 1) / 620) * 100, current_category: r.category, result: r,
    }))
    bridge().emit('classify-progress', { total: 620, processed: 620, current_item: null, percentage: 100, current_category: null, result: null })
    await settle()
    expect(p.ai.results.value).toHaveLength(500)
    expect(p.ai.results.value[0].source_path).toBe('/photos/a/120.jpg')
    expect(p.ai.results.value[499].source_path).toBe('/photos/a/619.jpg')
    expect($('total').textContent).toBe('共 500 张图片')
    expect($('percent').textContent).toBe('100.0%')
    job.resolve(all)
    await settle()
    expect(p.ai.results.value).toHaveLength(620)
    expect(notes().at(-1)).toEqual({ type: 'success', title: '成功', message: '分类完成，共处理 620 张图片' })
  }, 30000) // a thousand rows to draw: slow on a busy machine
})

describe('content run', () => {
  it('on a first visit stores the small built-in model, shows it and sends it as built in', async () => {
    answerScans()
    bridge().answer('classify_images_async', ({ imagePaths }) => imagePaths.map((path) => result(path, 'dog')))
    const p = await open()
    expect(loadSettings().defaultModelId).toBe('yolov8n-cls')
    expect($('model-name').textContent).toBe('YOLOv8n (快速)')
    p.ai.mode.value = 'content'
    p.ai.threshold.value = 0.35
    await settle()
    await click('start')
    expect(bridge().callsOf('classify_images_async')).toEqual([{
      modelSource: 'yolov8n-cls', isBuiltin: true, imagePaths: images, rule: { confidence_threshold: 0.35 }, outputDir: '/out',
    }])
    expect(actions()).toEqual([
      'AI 智能分类：共 2 个目录\n  - /photos/a\n  - /photos/b',
      '开始AI内容分类\n参数:\n  模型: YOLOv8n (快速)\n  置信度阈值: 0.35\n  图片数量: 4\n  保存位置: /out',
    ])
  })

  it('sends a registered model file by its path, not as built in, and logs its name', async () => {
    answerScans()
    bridge().answer('classify_images_async', ({ imagePaths }) => imagePaths.map((path, i) => result(path, 'red', 0.5, i !== 1)))
    const p = await open({ settings: { defaultModelId: '/models/colour.onnx', customModels: [{ id: '/models/colour.onnx', name: '颜色模型' }] } })
    p.ai.mode.value = 'content'
    await settle()
    expect($('model-name').textContent).toBe('颜色模型')
    await click('start')
    expect(bridge().callsOf('classify_images_async')[0]).toMatchObject({ modelSource: '/models/colour.onnx', isBuiltin: false })
    expect(actions()[1]).toContain('  模型: 颜色模型')
    expect(notes().at(-1)).toEqual({ type: 'warning', title: '提示', message: '分类完成，成功 3 张，失败 1 张' })
    expect($$('failed-row').map((r) => r.textContent)).toEqual(['red.PNG无法打开图片: 坏文件'])
    expect($$('success-row')).toHaveLength(3)
    expect($$('success-row')[0].textContent).toContain('置信度: 50%')
  })

  it('warns when no image is found; the folder entry is written, the start entry is not', async () => {
    bridge().answer('scan_directory', () => [{ path: '/photos/a/readme.md', is_dir: false }])
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    p.ai.mode.value = 'content'
    await click('start')
    expect(bridge().callsOf('classify_images_async')).toEqual([])
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '未找到可分类的图片' }])
    expect(actions()).toEqual(['AI 智能分类：共 2 个目录\n  - /photos/a\n  - /photos/b'])
  })

  it('skips a folder whose listing fails', async () => {
    bridge().answer('scan_directory', ({ path }) => {
      if (path === '/photos/a') throw '读取目录失败: 拒绝访问'
      return scans[path]
    })
    bridge().answer('classify_images_async', () => [])
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    p.ai.mode.value = 'content'
    await click('start')
    expect(bridge().callsOf('classify_images_async')[0].imagePaths).toEqual(['/photos/b/bob.heic', '/photos/b/green.gif'])
  })

  it.each([
    ['the model', { defaultModelId: '' }, '/out', '请先在设置中添加模型'],
    ['the output folder', { defaultModelId: 'yolov8n-cls' }, '', '请先设置输出目录'],
  ])('without %s warns and sends nothing', async (_, settings, output, message) => {
    const p = await open({ output })
    saveSettings(settings)
    p.ai.reloadSettings()
    p.ai.mode.value = 'content'
    await settle()
    expect($('start').disabled).toBe(true)
    await p.ai.start()
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message }])
    expect(bridge().calls.filter((c) => c.cmd !== 'get_face_thumbnail')).toEqual([])
  })

  it('shows a failure with its text and a cancellation as such', async () => {
    answerScans()
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    p.ai.mode.value = 'content'
    bridge().answer('classify_images_async', () => { throw '[AI分类] 模型加载失败: 内置模型未编入' })
    await click('start')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '分类失败: [AI分类] 模型加载失败: 内置模型未编入' })
    bridge().answer('classify_images_async', () => { throw '[CANCELLED] 用户已取消操作' })
    await click('start')
    expect(notes().at(-1)).toEqual({ type: 'info', title: '提示', message: '分类操作已取消' })
  })
})

describe('face and hybrid runs', () => {
  const anna = () => group('p1', '人物1', [face('/photos/a/anna.jpg', 0.91), face('/photos/b/bob.heic', 0.7)])
  const bob = () => group('p2', '人物2', [face('/photos/b/bob.heic', 0.88, 0.5)])

  it('hybrid clusters faces first and classifies only the images without a person', async () => {
    answerScans()
    const order = []
    bridge().answer('face_cluster_async', () => { order.push('faces'); return [anna(), bob()] })
    bridge().answer('classify_images_async', ({ imagePaths }) => { order.push('classify'); return imagePaths.map((p, i) => result(p, 'red', 0.8, i === 0)) })
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    expect(p.ai.mode.value).toBe('hybrid')
    expect($('start').textContent.trim()).toBe('混合模式')
    await click('start')
    expect(order).toEqual(['faces', 'classify'])
    expect(bridge().callsOf('face_cluster_async')).toEqual([{ paths: ['/photos/a', '/photos/b'] }])
    expect(bridge().callsOf('classify_images_async')[0].imagePaths).toEqual(['/photos/a/red.PNG', '/photos/b/green.gif'])
    expect(notes().at(-1)).toEqual({ type: 'success', title: '成功', message: '混合模式 - 2 张人脸, 1 张内容分类' })
    expect(actions()[1]).toBe('开始混合模式分类\n参数:\n  模型: YOLOv8n (快速)\n  置信度阈值: 0.15\n  图片数量: 4\n  保存位置: /out')
    expect($$('person-name').map((e) => e.textContent)).toEqual(['人物1', '人物2'])
    expect($$('person-count').map((e) => e.textContent)).toEqual(['2 张照片', '1 张照片'])
    setLanguage('en')
    await settle()
    expect($$('person-count').map((e) => e.textContent)).toEqual(['2 photos', '1 photo'])
    setLanguage('zh-TW')
    await settle()
    expect($$('person-count').map((e) => e.textContent)).toEqual(['2 張照片', '1 張照片'])
    setLanguage('zh-CN')
    await settle()
    expect($$('face')[0].getAttribute('title')).toBe('/photos/a/anna.jpg')
    expect($$('face')[0].textContent).toContain('91%')
    // each face thumbnail asks for its own crop
    expect(bridge().callsOf('get_face_thumbnail')).toEqual([
      { path: '/photos/a/anna.jpg', crop: { x: 0.1, y: 0.2, w: 0.3, h: 0.3 } },
      { path: '/photos/b/bob.heic', crop: { x: 0.1, y: 0.2, w: 0.3, h: 0.3 } },
      { path: '/photos/b/bob.heic', crop: { x: 0.5, y: 0.2, w: 0.3, h: 0.3 } },
    ])
  })

  it('the images left for classification are those no person holds, by exact text', () => {
    const persons = [group('p1', '人物1', [face('/photos/a/anna.jpg', 0.9)]), group('p2', '人物2', [])]
    expect(imagesWithoutPersons(['/photos/a/anna.jpg', '/photos/a/Anna.jpg', '/photos/a/anna.jpg ', '/photos/b/bob.heic'], persons))
      .toEqual(['/photos/a/Anna.jpg', '/photos/a/anna.jpg ', '/photos/b/bob.heic'])
  })

  it('hybrid with every image in a person skips the classification and reports 0', async () => {
    answerScans()
    bridge().answer('face_cluster_async', () => [
      group('p1', '人物1', images.slice(0, 3).map((path) => face(path, 0.9))),
      group('p2', '人物2', [face(images[3], 0.8), face(images[0], 0.7)]),
    ])
    await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    await click('start')
    expect(bridge().callsOf('classify_images_async')).toEqual([])
    expect(notes().at(-1)).toEqual({ type: 'success', title: '成功', message: '混合模式 - 4 张人脸, 0 张内容分类' })
    expect($('results')).toBeNull()
  })

  it('hybrid checks the output folder before the model, and shows a failure by its text alone', async () => {
    const p = await open({ output: '' })
    saveSettings({ defaultModelId: '' })
    p.ai.reloadSettings()
    await p.ai.start()
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先设置输出目录' }])
    p.state.outputDir.value = '/out'
    saveSettings({ defaultModelId: 'yolov8n-cls' })
    p.ai.reloadSettings()
    answerScans()
    bridge().answer('face_cluster_async', () => { throw '正在更新人物记录，请稍后再试' })
    await p.ai.start()
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '正在更新人物记录，请稍后再试' })
  })

  it('face mode needs only work folders, writes its own start entry and counts the persons', async () => {
    bridge().answer('face_cluster_async', () => [anna(), bob()])
    const p = await open({ output: '', settings: { defaultModelId: '' } })
    p.ai.mode.value = 'face'
    await settle()
    expect($('start').disabled).toBe(false)
    expect($('start').textContent.trim()).toBe('开始分析')
    await click('start')
    expect(bridge().callsOf('scan_directory')).toEqual([])
    expect(actions()).toEqual(['开始人脸聚类\n参数:\n  扫描目录: /photos/a, /photos/b'])
    expect(notes().at(-1)).toEqual({ type: 'success', title: '成功', message: '人脸分析完成，共 2 个人物' })
  })

  it('face mode with no face shows the empty persons panel', async () => {
    bridge().answer('face_cluster_async', () => [])
    const p = await open()
    p.ai.mode.value = 'face'
    await click('start')
    expect($('no-faces').textContent).toBe('未检测到人脸')
    expect($('archive')).toBeNull()
    bridge().answer('face_cluster_async', () => { throw '人脸模型加载失败: x' })
    await click('start')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '人脸分析失败: 人脸模型加载失败: x' })
  })

  it('the start button waits while another page runs a task', async () => {
    await open({ busy: true, settings: { defaultModelId: 'yolov8n-cls' } })
    expect($('start').disabled).toBe(true)
  })
})

describe('progress and stop', () => {
  // A hybrid run, stopped while its face step still runs; `cancelAnswer` answers the stop.
  async function stoppedInFaceStep(cancelAnswer = () => true) {
    answerScans()
    const faces = deferred('face_cluster_async')
    bridge().answer('cancel_operation', cancelAnswer)
    await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    await click('start')
    await click('stop')
    return faces
  }

  it('shows the progress of both kinds of event, with the title of the mode', async () => {
    answerScans()
    const faces = deferred('face_cluster_async')
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    await click('start')
    expect($('progress-title').textContent).toBe('混合模式')
    expect($('stop').textContent.trim()).toBe('停止分析')
    expect($('mode').querySelector('.is-disabled')).not.toBeNull()
    bridge().emit('face-cluster-progress', { total: 3, processed: 1, current_item: '/photos/a/anna.jpg', percentage: 33.333 })
    await settle()
    expect($('percent').textContent).toBe('33.3%')
    expect($('scanned').textContent).toBe('已扫描 1 张')
    expect($('current').textContent.trim()).toBe('当前: anna.jpg')
    expect($('current-category')).toBeNull()
    const cls = deferred('classify_images_async')
    faces.resolve([])
    await settle()
    expect(cls.started).toBe(1)
    bridge().emit('classify-progress', { total: 4, processed: 2, current_item: '/photos/a/red.PNG', percentage: 50, current_category: 'red', result: result('/photos/a/red.PNG', 'red') })
    await settle()
    expect($('current-category').textContent).toBe('red')
    expect($('total').textContent).toBe('共 1 张图片')
    cls.resolve([])
    await settle()
    expect($('progress')).toBeNull()
    expect(p.ai.running.value).toBe(false)
  })

  it.each([
    ['content', '正在分类图片', '停止分类'],
    ['face', '正在分析人脸', '停止分析'],
  ])('%s mode: progress title and stop label', async (mode, title, stop) => {
    answerScans()
    deferred('classify_images_async')
    deferred('face_cluster_async')
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    p.ai.mode.value = mode
    await click('start')
    expect($('progress-title').textContent).toBe(title)
    expect($('stop').textContent.trim()).toBe(stop)
  })

  it('stop cancels both scopes at once; the stop and the run each show their notice', async () => {
    const faces = await stoppedInFaceStep()
    expect(bridge().callsOf('cancel_operation')).toEqual([{ scope: 'classify' }, { scope: 'faces' }])
    faces.reject('[CANCELLED] 用户已取消操作')
    await settle()
    expect(notes()).toEqual([
      { type: 'info', title: '提示', message: '分类操作已取消' },
      { type: 'info', title: '提示', message: '分类操作已取消' },
    ])
    expect(bridge().callsOf('classify_images_async')).toEqual([])
    expect($('start')).not.toBeNull()
  })

  it('a stop that lands after the face step has ended still keeps the classification from starting', async () => {
    const faces = await stoppedInFaceStep()
    faces.resolve([]) // the clustering had already finished when the mark arrived
    await settle()
    expect(bridge().callsOf('classify_images_async')).toEqual([])
    expect(notes().map((n) => n.message)).toEqual(['分类操作已取消', '分类操作已取消'])
  })

  it('a refused stop shows its text and the run goes on', async () => {
    bridge().answer('classify_images_async', () => [])
    const faces = await stoppedInFaceStep(() => { throw 'no channel' })
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: 'no channel' }])
    faces.resolve([])
    await settle()
    expect(bridge().callsOf('classify_images_async')).toHaveLength(1)
  })
})

describe('person edits', () => {
  async function withPersons(groups, opts) {
    bridge().answer('face_cluster_async', () => groups)
    const p = await open(opts)
    p.ai.mode.value = 'face'
    await settle()
    await click('start')
    notifyModule.notify.mockClear()
    bridge().calls.length = 0
    return p
  }
  const three = () => [
    group('p1', '人物1', [face('/a/1.jpg', 0.9), face('/a/2.jpg', 0.6)]),
    group('p2', '人物2', [face('/a/3.jpg', 0.95), face('/a/4.jpg', 0.7)]),
    group('p3', 'Carol', [face('/a/5.jpg', 0.8)], true),
  ]

  it('rename sends the trimmed name, takes the stored name and logs the typed one', async () => {
    const p = await withPersons(three())
    notifyModule.promptBox.mockResolvedValueOnce('  Alice  ')
    bridge().answer('rename_person', ({ id, newName }) => [person(id, newName, true), person('p2', '人物2'), person('p3', 'Carol', true)])
    $$('rename')[0].click()
    await settle()
    expect(notifyModule.promptBox).toHaveBeenCalledWith({
      message: '输入人物名称', title: '重命名', inputValue: '人物1', confirmButtonText: '确定', cancelButtonText: '取消',
    })
    expect(bridge().callsOf('rename_person')).toEqual([{ id: 'p1', newName: 'Alice' }])
    expect(p.ai.persons.value[0]).toMatchObject({ name: 'Alice', confirmed: true })
    expect($$('person-name')[0].textContent).toBe('Alice')
    expect(actions()).toEqual(['人物改名: Alice'])
  })

  it.each([
    ['an empty name', '   '],
    ['the same name', ' 人物1 '],
  ])('rename with %s sends nothing', async (_, typed) => {
    await withPersons(three())
    notifyModule.promptBox.mockResolvedValueOnce(typed)
    $$('rename')[0].click()
    await settle()
    expect(bridge().calls).toEqual([])
  })

  it('a cancelled rename does nothing; a refused one shows the text and changes nothing', async () => {
    const p = await withPersons(three())
    notifyModule.promptBox.mockRejectedValueOnce('cancel')
    $$('rename')[0].click()
    await settle()
    expect(bridge().calls).toEqual([])
    expect(notes()).toEqual([])
    notifyModule.promptBox.mockResolvedValueOnce('Alice')
    bridge().answer('rename_person', () => { throw '人脸聚类进行中，请等待完成后再修改人物' })
    $$('rename')[0].click()
    await settle()
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: '人脸聚类进行中，请等待完成后再修改人物' }])
    expect(p.ai.persons.value[0].name).toBe('人物1')
    expect(actions()).toEqual([])
  })

  it('rename keeps the typed name when the answer lacks the person', async () => {
    const p = await withPersons(three())
    notifyModule.promptBox.mockResolvedValueOnce('Dan')
    bridge().answer('rename_person', () => [])
    $$('rename')[1].click()
    await settle()
    expect(p.ai.persons.value[1]).toMatchObject({ name: 'Dan', confirmed: true })
  })

  it('merge offers the other persons, needs a target, and moves the photos in similarity order', async () => {
    const p = await withPersons(three())
    $$('merge')[0].click()
    await settle()
    expect(p.ai.mergeTargets.value.map((x) => x.name)).toEqual(['人物2', 'Carol'])
    expect($('merge-confirm').disabled).toBe(true)
    p.ai.merge.value.targetId = 'p2'
    await settle()
    expect($('merge-confirm').disabled).toBe(false)
    bridge().answer('merge_persons', () => [person('p2', 'Bob', true), person('p3', 'Carol', true)])
    await click('merge-confirm')
    expect(bridge().callsOf('merge_persons')).toEqual([{ targetId: 'p2', sourceId: 'p1' }])
    expect(p.ai.persons.value.map((x) => x.id)).toEqual(['p2', 'p3'])
    expect(p.ai.persons.value[0]).toMatchObject({ name: 'Bob', confirmed: true })
    expect(p.ai.persons.value[0].photos.map((ph) => ph.similarity)).toEqual([0.95, 0.9, 0.7, 0.6])
    expect(p.ai.merge.value.visible).toBe(false)
    expect(actions()).toEqual(['人物合并: 人物1 → Bob'])
  })

  it('a refused merge shows its text and leaves the dialog open and the persons as they were', async () => {
    const p = await withPersons(three())
    $$('merge')[2].click()
    await settle()
    p.ai.merge.value.targetId = 'p1'
    await settle()
    bridge().answer('merge_persons', () => { throw '来源人物不存在' })
    await click('merge-confirm')
    expect(notes()).toEqual([{ type: 'error', title: '错误', message: '来源人物不存在' }])
    expect(p.ai.merge.value.visible).toBe(true)
    expect(p.ai.persons.value.map((x) => x.photos.length)).toEqual([2, 2, 1])
    expect(actions()).toEqual([])
  })

  it('archive sends each person by name with its photos and logs the outcome', async () => {
    const p = await withPersons(three())
    bridge().answer('archive_by_person', () => ({ total: 5, success_count: 5, fail_count: 0, total_size: 100, results: [] }))
    await click('archive')
    expect(bridge().callsOf('archive_by_person')).toEqual([{
      outputDir: '/out',
      groups: [
        { name: '人物1', paths: ['/a/1.jpg', '/a/2.jpg'] },
        { name: '人物2', paths: ['/a/3.jpg', '/a/4.jpg'] },
        { name: 'Carol', paths: ['/a/5.jpg'] },
      ],
    }])
    expect(notes()).toEqual([{ type: 'success', title: '成功', message: '已按人物归档 5 个文件' }])
    expect(actions()).toEqual(['按人物归档: 成功 5/5 个文件, 保存位置: /out'])
    expect(p.state.isProcessing.value).toBe(false)
    expect(p.ai.archiving.value).toBe(false)
  })

  it('archive: partial failure warns, a cancellation informs, a failure shows its text; the busy flag is always given back', async () => {
    const p = await withPersons(three())
    bridge().answer('archive_by_person', () => ({ total: 5, success_count: 3, fail_count: 2, total_size: 1, results: [] }))
    await click('archive')
    expect(notes().at(-1)).toEqual({ type: 'warning', title: '提示', message: '已按人物归档 3 个文件' })
    expect(actions()).toEqual(['按人物归档: 成功 3/5 个文件, 保存位置: /out'])
    bridge().answer('archive_by_person', () => { throw '[CANCELLED] 用户已取消操作' })
    await click('archive')
    expect(notes().at(-1)).toEqual({ type: 'info', title: '提示', message: '分类操作已取消' })
    bridge().answer('archive_by_person', () => { throw '创建目录失败: 权限不够' })
    await click('archive')
    expect(notes().at(-1)).toEqual({ type: 'error', title: '错误', message: '创建目录失败: 权限不够' })
    expect(p.state.isProcessing.value).toBe(false)
    expect(actions()).toHaveLength(1)
  })

  it('archive without an output folder warns; while another task runs it does nothing', async () => {
    const p = await withPersons(three(), { output: '' })
    await click('archive')
    expect(notes()).toEqual([{ type: 'warning', title: '提示', message: '请先在首页设置保存位置' }])
    p.state.outputDir.value = '/out'
    p.state.isProcessing.value = true
    await p.ai.archive()
    expect(bridge().callsOf('archive_by_person')).toEqual([])
  })
})

describe('chart lifecycle and languages', () => {
  it('draws the donut when there are results, replaces the whole option, and disposes of it when they go', async () => {
    answerScans()
    bridge().answer('face_cluster_async', () => [])
    bridge().answer('classify_images_async', ({ imagePaths }) => imagePaths.map((path, i) => result(path, i < 2 ? 'red' : 'green')))
    const p = await open({ settings: { defaultModelId: 'yolov8n-cls' } })
    await click('start')
    await settle()
    expect(charts).toHaveLength(1)
    const [name, option, replace] = charts[0].calls.at(-1)
    expect([name, replace]).toEqual(['setOption', true])
    expect(option.series[0].data).toEqual([{ name: 'red', value: 2 }, { name: 'green', value: 2 }])
    expect($$('legend-row').map((r) => r.textContent)).toEqual(['red50.0%2', 'green50.0%2'])
    await p.hide()
    await p.show()
    expect(charts[0].calls.at(-1)).toEqual(['resize'])
    p.ai.results.value = []
    await settle()
    expect(charts[0].calls.at(-1)).toEqual(['dispose'])
  })

  it.each(['zh-CN', 'zh-TW', 'en'])('every ai.* key the page uses has its own %s text', (lang) => {
    const keys = [
      'ai.title', 'ai.desc', 'ai.mode', 'ai.mode.hybrid', 'ai.mode.content', 'ai.mode.face', 'ai.model.current', 'ai.model.hint',
      'ai.model.fast', 'ai.model.accurate', 'ai.confidenceThreshold', 'ai.threshold.loose', 'ai.threshold.standard',
      'ai.threshold.strict', 'ai.threshold.ultra', 'ai.progress.title', 'ai.action.start', 'ai.action.stop', 'ai.result.title',
      'ai.result.otherCategories', 'ai.face.modelHint', 'ai.face.start', 'ai.face.stop', 'ai.face.progressTitle',
      'ai.face.resultTitle', 'ai.face.rename', 'ai.face.renamePrompt', 'ai.face.merge', 'ai.face.mergeTitle', 'ai.face.mergeTarget',
      'ai.face.archive', 'ai.face.noFaces', 'ai.progress.scanned', 'ai.result.total', 'ai.result.categoryCount',
      'ai.result.confidence', 'ai.face.photoCount', 'ai.face.photoCountOne', 'ai.doneAll', 'ai.donePartial', 'ai.cancelled', 'ai.failed', 'ai.noModel',
      'ai.noOutputDir', 'ai.noImages', 'ai.result.hybrid', 'ai.face.done', 'ai.face.failed', 'ai.face.archiveNeedOutDir',
      'ai.face.archived', 'ai.log.contentClassify', 'ai.log.faceCluster', 'ai.log.hybridClassify', 'ai.log.personRename',
      'ai.log.personMerge', 'ai.log.personArchive',
    ]
    setLanguage(lang)
    for (const key of keys) {
      const text = t(key, {})
      expect(text, key).not.toBe(key)
      if (lang === 'en') expect(text, key).not.toMatch(/[\u4e00-\u9fff]/)
    }
  })
})
