import { describe, expect, it, vi } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { areaTables, messages } from '../src/shell/i18n/index.js'
import { currentLanguage, elementLocaleFor, setLanguage, t } from '../src/shell/i18n.js'

const LANGS = ['zh-CN', 'zh-TW', 'en']
const keys = Object.keys(messages)
const placeholders = (s) => [...new Set(s.match(/\{[A-Za-z]+\}/g) ?? [])].sort()

describe('translation table', () => {
  it('holds 792 unique keys with the expected count per area', () => {
    const all = areaTables.flatMap((tbl) => Object.keys(tbl))
    expect(new Set(all).size).toBe(all.length)
    expect(keys).toHaveLength(792)
    const prefixes = ['legal.privacy.', 'legal.license.', 'app.', 'sidebar.', 'nav.', 'common.', 'log.', 'home.', 'settings.', 'about.',
      'logs.', 'photos.', 'fixDate.', 'exif.', 'gps.', 'organize.', 'rename.', 'dup.', 'lq.', 'ai.']
    const counts = Object.fromEntries(prefixes.map((p) => [p, keys.filter((k) => k.startsWith(p)).length]))
    expect(counts).toEqual({
      'legal.privacy.': 106, 'legal.license.': 92, 'app.': 32, 'sidebar.': 22, 'nav.': 15, 'common.': 5, 'log.': 20, 'home.': 45,
      'settings.': 47, 'about.': 21, 'logs.': 20, 'photos.': 15, 'fixDate.': 21, 'exif.': 18, 'gps.': 25, 'organize.': 52,
      'rename.': 59, 'dup.': 70, 'lq.': 51, 'ai.': 56,
    })
  })

  it('has a non-empty text in every language and the same placeholders in all three', () => {
    const bad = []
    for (const key of keys) {
      const entry = messages[key]
      expect(Object.keys(entry).sort()).toEqual([...LANGS].sort())
      if (LANGS.some((l) => typeof entry[l] !== 'string' || entry[l].trim() === '')) bad.push(`${key}: empty`)
      const ref = placeholders(entry['zh-CN']).join()
      for (const l of LANGS) if (placeholders(entry[l]).join() !== ref) bad.push(`${key}: ${l} placeholders differ`)
    }
    expect(bad).toEqual([])
  })

  it.each([
    ['app.navLog', '切换导航操作到“{page}”', 'Switched to “{page}”'],
    ['app.confirmExitMsg', '确定要退出Orvanta吗？退出后未完成的任务会中断。', 'Quit Orvanta? Unfinished tasks will be interrupted.'],
    ['app.geoFailed', '地理数据加载失败，写入地理信息功能暂不可用', 'Failed to load geo data. GPS writing is unavailable'],
    ['sidebar.right.chartTooltip', '{b}: {c} 个 ({d}%)', '{b}: {c} ({d}%)'],
    ['nav.exifClean', '照片脱敏', 'EXIF Clean'],
    ['log.scanCompleteNone', '扫描完成: 未发现低质图片, 共扫描 {n} 个文件', 'Scan complete: no low-quality images found, {n} files scanned'],
    ['common.confirm', '确定', 'Confirm'],
  ])('keeps the given texts of %s', (key, zh, en) => {
    expect(messages[key]['zh-CN']).toBe(zh)
    expect(messages[key].en).toBe(en)
  })

  it.each([
    ['logs.confirm.deleteMessage', '确定要删除这条日志吗？'],
    ['home.smb.disconnectConfirm', '确定要断开连接 {path} 吗？'],
    ['settings.ai.sizeInfo', '大小: {size}MB | 精度: {acc}%'],
    ['settings.ai.confirmDelete', '确定要删除模型 "{name}" 吗？'],
    ['gps.originWarning', '坐标为原点(0, 0)，请确认是否继续'],
    ['about.s2l3a', '重复文件清理：'],
    ['legal.privacy.s4', '四、我不收集的信息（零收集承诺）'],
    ['legal.license.s4.title', '四、MIT License（英文原文）'],
    ['dup.statWasted', ' 个重复，浪费空间 '],
    ['ai.log.personArchive', '按人物归档: 成功 {success}/{total} 个文件, 保存位置: {dir}'],
  ])('keeps the page text of %s', (key, zh) => {
    expect(messages[key]['zh-CN']).toBe(zh)
  })

  it('takes the Traditional texts of file organising as given', () => {
    expect(messages['organize.desc']['zh-TW']).toBe('按類型、日期、大小等規則自動整理檔案到目標目錄')
    expect(messages['organize.title']['zh-TW']).toBe('檔案整理')
  })

  it('contains every key the code uses', () => {
    const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'src')
    const files = []
    const walk = (d) => {
      for (const name of readdirSync(d)) {
        const p = join(d, name)
        if (statSync(p).isDirectory()) { if (name !== 'i18n') walk(p) } else if (/\.(js|vue)$/.test(name)) files.push(p)
      }
    }
    walk(root)
    const keyLike = /['"`]((?:app|sidebar|nav|common|log|home|settings|about|legal|logs|photos|fixDate|exif|gps|organize|rename|dup|lq|ai)\.[A-Za-z_.]+[A-Za-z_])['"`]/g
    const used = new Set()
    for (const f of files) {
      const src = readFileSync(f, 'utf8')
      for (const m of src.matchAll(/\bt\(\s*['"`]([^'"`]+)['"`]/g)) used.add(m[1])
      for (const m of src.matchAll(keyLike)) if (!/\.(js|vue|css)$/.test(m[1])) used.add(m[1])
    }
    expect(used.size).toBeGreaterThan(60)
    expect([...used].filter((k) => !(k in messages))).toEqual([])
  })
})

describe('t and the current language', () => {
  it('looks up, falls back and fills placeholders literally', () => {
    setLanguage('zh-CN')
    expect(t('no.such.key')).toBe('no.such.key')
    expect(t('app.navLog')).toBe('切换导航操作到“{page}”')
    expect(t('app.navLog', { page: '$&$1' })).toBe('切换导航操作到“$&$1”')
    expect(t('sidebar.right.chartTooltip')).toBe('{b}: {c} 个 ({d}%)')
    expect(t('dup.confirmGroup', { action: '{n}', n: 3, size: 1.5, extra: 'x' })).toBe('3 3 个重复文件（共 1.5）？')
    expect(t('dup.confirmGroup', { n: 2 })).toBe('{action} 2 个重复文件（共 {size}）？')
    currentLanguage.value = 'fr'
    expect(t('app.back')).toBe('后退')
    setLanguage('zh-TW')
    expect(t('app.back')).toBe('後退')
    setLanguage('en')
    expect(t('app.back')).toBe('Back')
    expect(document.documentElement.lang).toBe('en')
    setLanguage('zh-CN')
  })

  it('stores the language and keeps the other settings', () => {
    window.localStorage.setItem('orvanta-settings', JSON.stringify({ theme: 'dark', closeAction: 'tray' }))
    setLanguage('en')
    expect(JSON.parse(window.localStorage.getItem('orvanta-settings'))).toEqual({ theme: 'dark', closeAction: 'tray', language: 'en' })
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('quota') })
    expect(() => setLanguage('zh-TW')).not.toThrow()
    spy.mockRestore()
    expect(currentLanguage.value).toBe('zh-TW')
    setLanguage('zh-CN')
  })

  it.each([
    ['{"language":"en"}', 'en'], ['{"language":"zh-TW"}', 'zh-TW'], ['{"language":"fr"}', 'zh-CN'],
    ['{"language":5}', 'zh-CN'], ['{broken', 'zh-CN'], [null, 'zh-CN'],
  ])('starts from the stored settings %s in %s', async (raw, lang) => {
    if (raw !== null) window.localStorage.setItem('orvanta-settings', raw)
    vi.resetModules()
    const mod = await import('../src/shell/i18n.js')
    expect(mod.currentLanguage.value).toBe(lang)
    expect(document.documentElement.lang).toBe(lang)
  })

  it('maps languages to the widget locales', () => {
    expect(elementLocaleFor('zh-TW').name).toBe('zh-tw')
    expect(elementLocaleFor('en').name).toBe('en')
    expect(elementLocaleFor('zh-CN').name).toBe('zh-cn')
    expect(elementLocaleFor('de').name).toBe('zh-cn')
  })
})
