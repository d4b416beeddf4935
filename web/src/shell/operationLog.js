// Texts of the activity log composed by the front end, sent through write_event.
import { invoke } from '../bridge.js'
import { commandNames } from './commands.js'
import { getRelativePath } from './fileUtils.js'

export const timeSourceNames = Object.freeze({ modified: '修改时间', created: '创建时间', taken: '拍摄日期' })

export const organizeTagNames = Object.freeze({
  type: '文件类型', year: '年份', month: '月份', day: '日', date: '日期', province: '省份', city: '城市',
  district: '区县', place: '地点', make: '相机品牌', model: '相机型号', ext: '扩展名', size: '文件大小',
})

export const operationNames = Object.freeze({
  organize: '文件整理',
  rename: '批量重命名',
  duplicate_clean: '重复文件清理',
  lowquality: '低质图片清理',
  cleanup: '低质图片清理',
  fix_date: '修复拍摄时间',
  exif_clean: '照片脱敏',
  write_gps: '写入地理信息',
})

function nameOf(table, value) {
  return Object.prototype.hasOwnProperty.call(table, value) ? table[value] : value
}

export function outcomeText(s, f) {
  if (f === 0) return '全部成功'
  return s > 0 ? '部分成功' : '失败'
}

// The folder shared by all paths (joined with "/"), or '' for none.
export function commonFolder(paths) {
  const lists = (paths ?? []).filter((p) => typeof p === 'string' && p !== '').map((p) => p.split(/[/\\]/).slice(0, -1))
  if (lists.length === 0) return ''
  const shared = []
  const limit = Math.min(...lists.map((l) => l.length))
  for (let i = 0; i < limit; i++) {
    const seg = lists[0][i]
    if (lists.every((l) => l[i] === seg)) shared.push(seg)
    else break
  }
  return shared.join('/')
}

function duration(ms) {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(2)}s`
}

function present(v) {
  return v !== undefined && v !== null && v !== '' && v !== 0
}

export function rowDetails(row) {
  const parts = []
  if (typeof row.process_time_ms === 'number') parts.push(`耗时=${duration(row.process_time_ms)}`)
  const m = row.metadata
  if (m && typeof m === 'object') {
    if (present(m.modified)) parts.push(`修改时间=${m.modified}`)
    if (present(m.created)) parts.push(`创建时间=${m.created}`)
    if (present(m.taken)) parts.push(`拍摄日期=${m.taken}`)
    const lat = Number(m.gps_latitude)
    const lon = Number(m.gps_longitude)
    if (present(m.gps_latitude) && present(m.gps_longitude) && lat !== 0 && lon !== 0) {
      parts.push(`GPS坐标=${lat.toFixed(6)},${lon.toFixed(6)}`)
      if (present(m.gps_province)) parts.push(`省份=${m.gps_province}`)
      if (present(m.gps_city)) parts.push(`城市=${m.gps_city}`)
      if (present(m.gps_district)) parts.push(`区县=${m.gps_district}`)
      if (present(m.gps_place)) parts.push(`地点=${m.gps_place}`)
    }
    if (present(m.camera_make)) parts.push(`相机品牌=${m.camera_make}`)
    if (present(m.camera_model)) parts.push(`相机型号=${m.camera_model}`)
    if (present(m.size)) parts.push(`文件大小=${m.size}字节`)
    if (present(m.format)) parts.push(`文件格式=${m.format}`)
  }
  return parts.length ? ` [${parts.join(', ')}]` : ''
}

function counts(rows) {
  let s = 0
  for (const r of rows) if (r && r.success === true) s++
  return { s, f: rows.length - s }
}

function sizeSum(rows) {
  let total = 0
  for (const r of rows) {
    const v = Number(r?.metadata?.size)
    if (Number.isFinite(v)) total += v
  }
  return total
}

function scopeText(rows) {
  const folder = commonFolder(rows.map((r) => r?.source_path))
  return folder ? `${folder} (共${rows.length}个文件)` : `共处理${rows.length}个文件`
}

function orUnknown(v) {
  return v === undefined || v === null || v === '' ? '未知' : v
}

export function resultsBlock(rows, kind, base) {
  const { s, f } = counts(rows)
  const lines = ['任务执行结果统计：', `成功: ${s} 个文件`, `失败: ${f} 个文件`]
  let total = 0
  for (const r of rows) if (typeof r.process_time_ms === 'number') total += r.process_time_ms
  if (total > 0) lines.push(`总耗时: ${duration(total)}`)
  lines.push('', '详细文件列表：', '')
  for (const r of rows) {
    const status = r.success === true ? '成功' : '失败'
    const details = rowDetails(r)
    if (kind === 'rename') {
      lines.push(`[${status}] ${r.source_path} → ${orUnknown(r.new_name)} → ${orUnknown(r.target_path)}${details}`)
    } else if (kind === 'duplicate_clean' || kind === 'cleanup') {
      lines.push(`[${status}] ${r.source_path}${details}`)
    } else {
      let target = '未知'
      if (r.target_path && base) target = getRelativePath(r.target_path, base)
      else if (r.target_path) target = r.target_path
      lines.push(`[${status}] ${r.source_path} → ${target}${details}`)
    }
    if (r.success !== true && r.error) lines.push(`  错误: ${r.error}`)
  }
  return lines
}

function paramLines(params) {
  return Object.entries(params ?? {}).map(([k, v]) => `  ${k}: ${v}`)
}

export function useOperationLog() {
  async function logEvent(text, size = 0) {
    try {
      await invoke(commandNames.writeEvent, { action: String(text), size })
    } catch {
      /* the activity log never stops the user's work */
    }
  }

  function logOperationStart(label, params) {
    const lines = [`开始${label}`]
    const extra = paramLines(params)
    if (extra.length) lines.push('参数:', ...extra)
    return logEvent(lines.join('\n'))
  }

  function logDirectoryOperation(label, folders, extra) {
    const list = folders ?? []
    const lines = [`${label}：共 ${list.length} 个目录`, ...list.map((d) => `  - ${d}`), ...paramLines(extra)]
    return logEvent(lines.join('\n'))
  }

  function logCancelledOperation(operation, target, reason) {
    return logEvent(`已取消${nameOf(operationNames, operation)}: ${target}（${reason || '用户手动终止操作'}）`)
  }

  function logOrganizeResults(rows, { timeSource, tags, sourceDirs, targetDir } = {}) {
    const list = rows ?? []
    const { s, f } = counts(list)
    const folder = commonFolder(list.map((r) => r?.target_path))
    const lines = [
      `整理文件: ${scopeText(list)}，保存到 ${folder || '无'}（${outcomeText(s, f)}）`,
      '用户设置参数：',
      `  时间数据来源: ${nameOf(timeSourceNames, timeSource)}`,
      `  分类标签: ${(tags ?? []).map((tag) => nameOf(organizeTagNames, tag)).join(' > ')}`,
      `  源目录: ${(sourceDirs ?? []).join(', ')}`,
      `  目标目录: ${targetDir}`,
      '',
      ...resultsBlock(list, 'organize', folder),
    ]
    return logEvent(lines.join('\n'), sizeSum(list))
  }

  function logRenameResults(rows, { timeSource, template, startIndex, sourcePaths, targetDir } = {}) {
    const list = rows ?? []
    const { s, f } = counts(list)
    const folder = commonFolder(list.map((r) => r?.target_path))
    const lines = [
      `批量重命名: ${scopeText(list)}，保存到 ${folder || '无'}（${outcomeText(s, f)}）`,
      '用户设置参数：',
      `  时间数据来源: ${nameOf(timeSourceNames, timeSource)}`,
      `  重命名模板: ${template}`,
      `  起始序号: ${startIndex}`,
      `  源文件: ${(sourcePaths ?? []).length} 个`,
      `  目标目录: ${targetDir}`,
      '',
      ...resultsBlock(list, 'rename'),
    ]
    return logEvent(lines.join('\n'), sizeSum(list))
  }

  function logDuplicateCleanResults(rows) {
    const list = rows ?? []
    const { s, f } = counts(list)
    const lines = [`清理重复文件: ${scopeText(list)}（${outcomeText(s, f)}）`, ...resultsBlock(list, 'duplicate_clean')]
    return logEvent(lines.join('\n'), sizeSum(list))
  }

  function logLowQualityResults(rows) {
    const list = rows ?? []
    const { s, f } = counts(list)
    const lines = [`清理低质图片: ${scopeText(list)}（${outcomeText(s, f)}）`, ...resultsBlock(list, 'cleanup')]
    return logEvent(lines.join('\n'), sizeSum(list))
  }

  function logImageProcessResults(operation, rows, { params, targetDir } = {}) {
    const list = rows ?? []
    const { s, f } = counts(list)
    const lines = [
      `${nameOf(operationNames, operation)}: 共处理${list.length}个文件，保存到 ${targetDir || '无'}（${outcomeText(s, f)}）`,
      '用户设置参数：',
      ...paramLines(params),
      '',
      ...resultsBlock(list, 'image_process', targetDir),
    ]
    return logEvent(lines.join('\n'), sizeSum(list))
  }

  async function queryLogsByDate(date) {
    try {
      const rows = await invoke(commandNames.queryLogsByDate, { date })
      return Array.isArray(rows) ? rows : []
    } catch {
      return []
    }
  }

  async function queryDailySummary() {
    try {
      const rows = await invoke(commandNames.queryDailySummary)
      if (!Array.isArray(rows)) return []
      return rows.map(([date, count, totalSize]) => ({ date, count, totalSize }))
    } catch {
      return []
    }
  }

  return {
    logEvent, queryLogsByDate, queryDailySummary, logOrganizeResults, logRenameResults,
    logDuplicateCleanResults, logLowQualityResults, logImageProcessResults, logCancelledOperation,
    logOperationStart, logDirectoryOperation,
  }
}
