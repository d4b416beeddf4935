import { describe, expect, it, vi } from 'vitest'
import { useFileUtils } from '../src/shell/fileUtils.js'
import * as notifyModule from '../src/shell/notify.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const u = useFileUtils()

describe('file helpers', () => {
  it.each([[0, '0 B'], [1023, '1023 B'], [1024, '1.00 KB'], [1536, '1.50 KB'], [1048575, '1024.00 KB'], [1048576, '1.00 MB'], [1073741823, '1024.00 MB'], [1073741824, '1.00 GB']])(
    'formatSize(%d) = %s', (n, s) => expect(u.formatSize(n)).toBe(s))

  it.each([
    ['', ''], [undefined, ''], ['/a/b/c.jpg', 'c.jpg'], ['C:\\x\\y.png', 'y.png'], ['/a/b/', '/a/b/'], ['name', 'name'],
  ])('getFileName(%j) = %j', (p, s) => expect(u.getFileName(p)).toBe(s))

  it.each([
    ['C:\\out\\2024\\a.jpg', 'C:/out', '2024/a.jpg'],
    ['/out/2024/a.jpg', '/out/', '2024/a.jpg'],
    ['D:\\other\\a.jpg', 'C:/out', 'D:\\other\\a.jpg'],
    ['/outside/a.jpg', '/out', '/outside/a.jpg'],
    ['/output/a.jpg', '/out', '/output/a.jpg'],
    ['/out/a.jpg', '', '/out/a.jpg'],
    ['', '/out', ''],
  ])('getRelativePath(%j, %j) = %j', (p, b, s) => expect(u.getRelativePath(p, b)).toBe(s))

  it('collects image and JPEG paths in order, ignoring case', () => {
    const files = ['a.JPG', 'b.jpeg', 'c.png', 'd.txt', 'e.HEIC', 'f.tif', 'g.jpg.bak', 'h.webp', 'jpg'].map((path) => ({ path }))
    expect(u.collectImagePaths(files)).toEqual(['a.JPG', 'b.jpeg', 'c.png', 'e.HEIC', 'f.tif', 'h.webp'])
    expect(u.collectJpgPaths(files)).toEqual(['a.JPG', 'b.jpeg'])
  })

  it('opens files and reports a failure with the error text', async () => {
    const bridge = window.__ORVANTA_IPC__
    await u.openFile('')
    expect(bridge.calls).toEqual([])
    await u.openFile('/a/b.jpg')
    expect(bridge.callsOf('open_in_explorer')).toEqual([{ path: '/a/b.jpg' }])
    bridge.answer('open_in_explorer', () => { throw '路径不存在: /x' })
    await u.openFile('/x')
    expect(notifyModule.notify).toHaveBeenCalledWith({ type: 'error', title: '错误', message: '打开文件失败: 路径不存在: /x' })
  })
})
