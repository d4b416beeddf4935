import { describe, expect, it } from 'vitest'
import { invoke, listen } from '../src/bridge.js'
import { openDialog } from '../src/shell/dialog.js'

const bridge = () => window.__ORVANTA_IPC__

describe('bridge', () => {
  it('answers the JSON value or rejects with the error text', async () => {
    bridge().answer('get_app_settings', { retention_days: 30 })
    expect(await invoke('get_app_settings')).toEqual({ retention_days: 30 })
    expect(bridge().callsOf('get_app_settings')).toEqual([{}])
    bridge().answer('open_url', () => { throw '不支持的链接: ftp://x' })
    await expect(invoke('open_url', { url: 'ftp://x' })).rejects.toBe('不支持的链接: ftp://x')
    bridge().answer('broken', () => { throw new Error('channel closed') })
    await expect(invoke('broken')).rejects.toBe('channel closed')
  })

  it('rejects when there is no channel', async () => {
    delete window.__ORVANTA_IPC__
    await expect(invoke('x')).rejects.toBe('bridge unavailable')
  })

  it('hands listeners the payload and unsubscribes', async () => {
    const seen = []
    const off = await listen('tray-navigate', (p) => seen.push(p))
    bridge().emit('tray-navigate', 'settings')
    off()
    bridge().emit('tray-navigate', 'about')
    expect(seen).toEqual(['settings'])
  })

  it('passes frozen dialog options to the native dialog', async () => {
    bridge().answer('shell:dialog.open', () => ['/a', '/b'])
    const opts = { directory: true, multiple: true, title: '选择需要整理的文件夹' }
    expect(await openDialog(opts)).toEqual(['/a', '/b'])
    const [args] = bridge().callsOf('shell:dialog.open')
    expect(args).toEqual({ options: opts })
    expect(Object.isFrozen(args.options)).toBe(true)
  })
})
