import { describe, expect, it, vi, afterEach } from 'vitest'
import { nextTick } from 'vue'
import {
  debounce, loadLayout, loadOutputDir, loadSettings, loadWorkDirs, saveSettings, storageKeys,
} from '../src/shell/settings.js'
import { useAppState } from '../src/shell/appState.js'

const store = window.localStorage

describe('settings record', () => {
  it.each([
    ['missing', null],
    ['unparsable', '{not json'],
    ['a list', '[1,2]'],
    ['null', 'null'],
    ['a number', '7'],
  ])('loads as empty when %s', (_name, raw) => {
    if (raw !== null) store.setItem(storageKeys.settings, raw)
    expect(loadSettings()).toEqual({})
  })

  it('merges saved fields into the stored record', () => {
    store.setItem(storageKeys.settings, JSON.stringify({ theme: 'dark', language: 'en' }))
    const merged = saveSettings({ closeAction: 'tray' })
    expect(merged).toEqual({ theme: 'dark', language: 'en', closeAction: 'tray' })
    expect(JSON.parse(store.getItem(storageKeys.settings))).toEqual(merged)
  })

  it('replaces a damaged record on save and survives a failing write', () => {
    store.setItem(storageKeys.settings, '{broken')
    expect(saveSettings({ theme: 'light' })).toEqual({ theme: 'light' })
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('quota') })
    expect(saveSettings({ language: 'en' })).toEqual({ theme: 'light', language: 'en' })
    spy.mockRestore()
    expect(loadSettings()).toEqual({ theme: 'light' })
  })
})

describe('layout record', () => {
  afterEach(() => { window.innerWidth = 1024 })

  it.each([
    ['absent', null, { leftBarWidth: 160, rightBarWidth: 240 }],
    ['damaged', '{{', { leftBarWidth: 160, rightBarWidth: 240 }],
    ['a list', '[]', { leftBarWidth: 160, rightBarWidth: 240 }],
    ['stored widths kept even beyond the handle range', '{"leftBarWidth":1000,"rightBarWidth":300}', { leftBarWidth: 1000, rightBarWidth: 300 }],
    ['ratios converted and clamped', '{"leftBarRatio":0.1,"rightBarRatio":0.5}', { leftBarWidth: 160, rightBarWidth: 400 }],
    ['ratios in range', '{"leftBarRatio":0.2,"rightBarRatio":0.25}', { leftBarWidth: 256, rightBarWidth: 320 }],
    ['right ratio missing counts as 0', '{"leftBarRatio":0.3}', { leftBarWidth: 384, rightBarWidth: 240 }],
  ])('%s', (_name, raw, expected) => {
    window.innerWidth = 1280
    if (raw !== null) store.setItem(storageKeys.layout, raw)
    const layout = loadLayout()
    expect(layout).toMatchObject({ showLeftBar: true, showRightBar: true, ...expected })
    expect(layout).not.toHaveProperty('leftBarRatio')
    expect(layout).not.toHaveProperty('rightBarRatio')
  })

  it('does not write the converted record back at load', () => {
    store.setItem(storageKeys.layout, '{"leftBarRatio":0.1}')
    loadLayout()
    expect(store.getItem(storageKeys.layout)).toBe('{"leftBarRatio":0.1}')
  })
})

describe('work folders', () => {
  it('filters and repairs stored entries', () => {
    store.setItem(storageKeys.workDirs, JSON.stringify([
      { path: '  "/home/u/My Photos"  ', name: '' },
      { path: '/data/a', name: '  Alpha ' },
      { path: 'C:\\Users\\u\\Pictures', name: '' },
      { path: '"not json', name: 'x' },
      { path: '/', name: '' },
      { path: '   ', name: 'blank' },
      { path: 7, name: 'n' },
      { name: 'no path' },
      { path: '/p' },
      'a string',
      null,
    ]))
    expect(loadWorkDirs()).toEqual([
      { path: '/home/u/My Photos', name: 'My Photos' },
      { path: '/data/a', name: 'Alpha' },
      { path: 'C:\\Users\\u\\Pictures', name: 'Pictures' },
      { path: '"not json', name: 'x' },
      { path: '/', name: '/' },
    ])
  })

  it.each([['an object', '{"path":"/a"}'], ['damaged', '[{'], ['absent', null]])('%s gives no folders', (_n, raw) => {
    if (raw !== null) store.setItem(storageKeys.workDirs, raw)
    expect(loadWorkDirs()).toEqual([])
  })
})

describe('output folder', () => {
  it.each([
    ['quoted', '"/out/dir"', '/out/dir'],
    ['raw', '/raw/path', '/raw/path'],
    ['broken quotes kept raw', '"/x\\q"', '"/x\\q"'],
    ['absent', null, ''],
  ])('%s', (_n, raw, expected) => {
    if (raw !== null) store.setItem(storageKeys.outputDir, raw)
    expect(loadOutputDir()).toBe(expected)
  })
})

describe('persistence of the shared state', () => {
  afterEach(() => vi.useRealTimers())

  it('writes bursts once, 200 ms after the last change, and never the initial values', async () => {
    vi.useFakeTimers()
    store.setItem(storageKeys.layout, '{"leftBarRatio":0.1}')
    const state = useAppState()
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(store.getItem(storageKeys.layout)).toBe('{"leftBarRatio":0.1}')
    expect(store.getItem(storageKeys.workDirs)).toBeNull()

    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    for (const p of ['/a', '/b', '/c']) {
      state.workDirs.value.push({ path: p, name: p.slice(1) })
      await nextTick()
      vi.advanceTimersByTime(30)
    }
    vi.advanceTimersByTime(150)
    expect(setItem.mock.calls.filter(([k]) => k === storageKeys.workDirs)).toHaveLength(0)
    vi.advanceTimersByTime(50)
    const writes = setItem.mock.calls.filter(([k]) => k === storageKeys.workDirs)
    expect(writes).toHaveLength(1)
    expect(JSON.parse(writes[0][1]).map((d) => d.path)).toEqual(['/a', '/b', '/c'])

    state.layout.value.leftBarWidth = 300
    await nextTick()
    vi.advanceTimersByTime(200)
    expect(JSON.parse(store.getItem(storageKeys.layout))).toEqual({ showLeftBar: true, showRightBar: true, leftBarWidth: 300, rightBarWidth: 240 })
    setItem.mockRestore()
  })

  it('stores the output folder quoted and removes it when cleared', async () => {
    vi.useFakeTimers()
    const state = useAppState()
    state.outputDir.value = '/out "x"'
    await nextTick()
    vi.advanceTimersByTime(200)
    expect(store.getItem(storageKeys.outputDir)).toBe(JSON.stringify('/out "x"'))
    state.outputDir.value = ''
    await nextTick()
    vi.advanceTimersByTime(199)
    expect(store.getItem(storageKeys.outputDir)).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(store.getItem(storageKeys.outputDir)).toBeNull()
  })

  it('debounce calls once with the latest arguments', () => {
    vi.useFakeTimers()
    const fn = vi.fn()
    const d = debounce(fn, 200)
    d(1); d(2); d(3)
    vi.advanceTimersByTime(200)
    expect(fn.mock.calls).toEqual([[3]])
  })
})
