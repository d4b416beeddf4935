import { describe, expect, it } from 'vitest'
import { commonFolder, useOperationLog } from '../src/shell/operationLog.js'

const bridge = () => window.__ORVANTA_IPC__
const written = () => bridge().callsOf('write_event')
const lastEntry = () => written().at(-1)

const organizeRows = [
  {
    source_path: '/photos/in/a.jpg', target_path: '/out/图片/2024/a.jpg', success: true, process_time_ms: 12,
    metadata: {
      modified: '2024-05-01 10:00:00', created: '', taken: '2024-05-01 09:59:58', gps_latitude: 30.5, gps_longitude: 114.25,
      gps_province: '湖北省', gps_city: '武汉市', gps_district: '洪山区', camera_make: 'Canon', camera_model: 'EOS R6',
      size: 2048, format: 'JPEG',
    },
  },
  {
    source_path: '/photos/in/sub/b.png', target_path: '/out/图片/2023/b.png', success: true, process_time_ms: 1500,
    metadata: { modified: '2023-01-02 03:04:05', gps_latitude: 0, gps_longitude: 114, size: 100 },
  },
  { source_path: '/photos/in/c.txt', success: false, error: '目标文件已存在: /out/c.txt', metadata: {} },
]

describe('common folder', () => {
  it.each([
    [[], ''],
    [['a.jpg'], ''],
    [['/a/b/c.jpg'], '/a/b'],
    [['/a/b/x.jpg', '/a/b/c/y.jpg'], '/a/b'],
    [['C:\\u\\p\\x.jpg', 'C:\\u\\p\\q\\y.jpg'], 'C:/u/p'],
    [['/x/1.jpg', '/y/2.jpg'], ''],
    [['a/1.jpg', 'b/2.jpg'], ''],
    [['', '/a/b.jpg'], '/a'],
  ])('%j → %j', (paths, expected) => {
    expect(commonFolder(paths)).toBe(expected)
  })
})

describe('operation log texts', () => {
  it('logs organise results with settings, details and the size sum', async () => {
    await useOperationLog().logOrganizeResults(organizeRows, {
      timeSource: 'taken', tags: ['type', 'year', 'weird'], sourceDirs: ['/photos/in', '/more'], targetDir: '/out',
    })
    expect(lastEntry()).toEqual({
      size: 2148,
      action: [
        '整理文件: /photos/in (共3个文件)，保存到 /out/图片（部分成功）',
        '用户设置参数：',
        '  时间数据来源: 拍摄日期',
        '  分类标签: 文件类型 > 年份 > weird',
        '  源目录: /photos/in, /more',
        '  目标目录: /out',
        '',
        '任务执行结果统计：',
        '成功: 2 个文件',
        '失败: 1 个文件',
        '总耗时: 1.51s',
        '',
        '详细文件列表：',
        '',
        '[成功] /photos/in/a.jpg → 2024/a.jpg [耗时=12ms, 修改时间=2024-05-01 10:00:00, 拍摄日期=2024-05-01 09:59:58, GPS坐标=30.500000,114.250000, 省份=湖北省, 城市=武汉市, 区县=洪山区, 相机品牌=Canon, 相机型号=EOS R6, 文件大小=2048字节, 文件格式=JPEG]',
        '[成功] /photos/in/sub/b.png → 2023/b.png [耗时=1.50s, 修改时间=2023-01-02 03:04:05, 文件大小=100字节]',
        '[失败] /photos/in/c.txt → 未知',
        '  错误: 目标文件已存在: /out/c.txt',
      ].join('\n'),
    })
  })

  it('logs organise results without rows as all successful with no target', async () => {
    await useOperationLog().logOrganizeResults([], { timeSource: 'modified', tags: [], sourceDirs: [], targetDir: '/out' })
    expect(lastEntry()).toEqual({
      size: 0,
      action: ['整理文件: 共处理0个文件，保存到 无（全部成功）', '用户设置参数：', '  时间数据来源: 修改时间', '  分类标签: ',
        '  源目录: ', '  目标目录: /out', '', '任务执行结果统计：', '成功: 0 个文件', '失败: 0 个文件', '', '详细文件列表：', ''].join('\n'),
    })
  })

  it('logs rename results', async () => {
    await useOperationLog().logRenameResults([
      { source_path: 'IMG_1.jpg', target_path: '/out/20240101_1.jpg', new_name: '20240101_1.jpg', success: true, process_time_ms: 0 },
      { source_path: 'IMG_2.jpg', success: false, error: '读取失败' },
    ], { timeSource: 'created', template: '{date}_{index}', startIndex: 1, sourcePaths: ['IMG_1.jpg', 'IMG_2.jpg'], targetDir: '/out' })
    expect(lastEntry().action).toBe([
      '批量重命名: 共处理2个文件，保存到 /out（部分成功）',
      '用户设置参数：', '  时间数据来源: 创建时间', '  重命名模板: {date}_{index}', '  起始序号: 1', '  源文件: 2 个', '  目标目录: /out',
      '', '任务执行结果统计：', '成功: 1 个文件', '失败: 1 个文件', '', '详细文件列表：', '',
      '[成功] IMG_1.jpg → 20240101_1.jpg → /out/20240101_1.jpg [耗时=0ms]',
      '[失败] IMG_2.jpg → 未知 → 未知',
      '  错误: 读取失败',
    ].join('\n'))
  })

  it.each([
    ['logDuplicateCleanResults', '清理重复文件'],
    ['logLowQualityResults', '清理低质图片'],
  ])('%s lists source paths only', async (member, title) => {
    await useOperationLog()[member]([
      { source_path: 'D:\\pics\\a.jpg', success: false, error: '文件被占用' },
      { source_path: 'D:\\pics\\b.jpg', success: false },
    ])
    expect(lastEntry().action).toBe([
      `${title}: D:/pics (共2个文件)（失败）`, '任务执行结果统计：', '成功: 0 个文件', '失败: 2 个文件', '', '详细文件列表：', '',
      '[失败] D:\\pics\\a.jpg', '  错误: 文件被占用', '[失败] D:\\pics\\b.jpg',
    ].join('\n'))
  })

  it('logs image processing results relative to the output folder', async () => {
    await useOperationLog().logImageProcessResults('write_gps', [
      { source_path: '/in/a.jpg', target_path: '/out/a.jpg', success: true },
      { source_path: '/in/b.jpg', target_path: '/elsewhere/b.jpg', success: true },
    ], { params: { 坐标: '30.1,120.2' }, targetDir: '/out/' })
    expect(lastEntry().action).toBe([
      '写入地理信息: 共处理2个文件，保存到 /out/（全部成功）', '用户设置参数：', '  坐标: 30.1,120.2', '',
      '任务执行结果统计：', '成功: 2 个文件', '失败: 0 个文件', '', '详细文件列表：', '',
      '[成功] /in/a.jpg → a.jpg', '[成功] /in/b.jpg → /elsewhere/b.jpg',
    ].join('\n'))
  })

  it('writes the short entries', async () => {
    const log = useOperationLog()
    await log.logOperationStart('AI 智能分类', { 模型: 'yolov8n-cls', 置信度阈值: 0.5 })
    await log.logOperationStart('扫描', {})
    await log.logDirectoryOperation('文件整理', ['/a', 'C:\\b'], { 目标目录: '/out' })
    await log.logCancelledOperation('lowquality', '/a, /b', '')
    await log.logCancelledOperation('cleanup', '/a', '超时')
    await log.logCancelledOperation('faces', '/a')
    await log.logEvent('应用启动')
    expect(written().map((w) => w.action)).toEqual([
      '开始AI 智能分类\n参数:\n  模型: yolov8n-cls\n  置信度阈值: 0.5',
      '开始扫描',
      '文件整理：共 2 个目录\n  - /a\n  - C:\\b\n  目标目录: /out',
      '已取消低质图片清理: /a, /b（用户手动终止操作）',
      '已取消低质图片清理: /a（超时）',
      '已取消faces: /a（用户手动终止操作）',
      '应用启动',
    ])
    expect(written().every((w) => w.size === 0)).toBe(true)
  })

  it('swallows write failures and answers empty lists when queries fail', async () => {
    const log = useOperationLog()
    bridge().answer('write_event', () => { throw '写入失败' })
    await expect(log.logEvent('x')).resolves.toBeUndefined()
    bridge().answer('query_daily_summary', [['2024-03-14', 3, 1536], ['2024-03-13', 1, 10]])
    expect(await log.queryDailySummary()).toEqual([
      { date: '2024-03-14', count: 3, totalSize: 1536 }, { date: '2024-03-13', count: 1, totalSize: 10 },
    ])
    bridge().answer('query_logs_by_date', (args) => [{ id: '1', action: args.date }])
    expect(await log.queryLogsByDate('2024-03-14')).toEqual([{ id: '1', action: '2024-03-14' }])
    bridge().answer('query_daily_summary', () => { throw 'x' })
    bridge().answer('query_logs_by_date', () => { throw 'x' })
    expect(await log.queryDailySummary()).toEqual([])
    expect(await log.queryLogsByDate('2024-03-14')).toEqual([])
  })
})
