import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { windowCommands } from '../src/bridge.js'
import { setLanguage, t } from '../src/shell/i18n.js'
import HomePage from '../src/pages/home/HomePage.vue'
import { isNetworkPath, liesOn } from '../src/pages/home/shares.js'
import { mountPage, settle, sharedState, unmountAll } from './pageHarness.js'
import { loadWorkDirs, saveWorkDirs } from '../src/shell/settings.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const bridge = () => window.__ORVANTA_IPC__
const { notify, showMessage } = notifyModule
const DIALOG = windowCommands.dialogOpen
const logLines = () => bridge().callsOf('write_event').map((c) => c.action)

beforeEach(() => {
  setLanguage('zh-CN')
  notify.mockReset()
  showMessage.mockReset()
})
afterEach(() => unmountAll())

function homeState(dirs = []) {
  return sharedState({ workDirs: ref(dirs.map((d) => (typeof d === 'string' ? { path: d, name: d.split(/[/\\]/).pop() } : d))) })
}

describe('work folders', () => {
  it('adds the chosen folders in order, skipping exact duplicates, and logs each added one', async () => {
    bridge().answer(DIALOG, ['/data/Photos', '/data/photos', '/data/Photos', 'D:\\Archiv\\2024'])
    const state = homeState(['/data/Photos'])
    const p = await mountPage(HomePage, state)
    await p.wrapper.find('[data-test="add-work"]').trigger('click')
    await settle()
    expect(bridge().callsOf(DIALOG)[0]).toEqual({ options: { directory: true, multiple: true, title: t('home.dialog.selectWorkDirs') } })
    expect(state.workDirs.value).toEqual([
      { path: '/data/Photos', name: 'Photos' },
      { path: '/data/photos', name: 'photos' },
      { path: 'D:\\Archiv\\2024', name: '2024' },
    ])
    expect(logLines()).toEqual([t('home.log.addDir', { name: 'photos' }), t('home.log.addDir', { name: '2024' })])
    expect(p.wrapper.findAll('[data-test="work-dir"]')).toHaveLength(3)
  })

  it.each([
    ['a single path', '/one', [{ path: '/one', name: 'one' }]],
    ['a cancel', null, []],
  ])('takes %s from the dialog', async (_n, answer, dirs) => {
    bridge().answer(DIALOG, answer)
    const state = homeState()
    const p = await mountPage(HomePage, state)
    await p.wrapper.find('[data-test="work-empty"]').trigger('click')
    await settle()
    expect(state.workDirs.value).toEqual(dirs)
    expect(notify).not.toHaveBeenCalled()
  })

  it('reports a failing dialog and changes nothing', async () => {
    bridge().answer(DIALOG, () => { throw 'no portal' })
    const state = homeState(['/a'])
    const p = await mountPage(HomePage, state)
    await p.wrapper.find('[data-test="add-work"]').trigger('click')
    await p.wrapper.find('[data-test="choose-output"]').trigger('click')
    await settle()
    expect(notify.mock.calls).toEqual([
      [{ type: 'error', message: t('home.error.selectDir') }],
      [{ type: 'error', message: t('home.error.selectDir') }],
    ])
    expect(state.workDirs.value).toHaveLength(1)
    expect(state.outputDir.value).toBe('')
  })

  it('removes a local folder without calling the share commands', async () => {
    const state = homeState(['/a', '/b'])
    const p = await mountPage(HomePage, state)
    await p.wrapper.findAll('[data-test="remove-work"]')[0].trigger('click')
    await settle()
    expect(state.workDirs.value.map((d) => d.path)).toEqual(['/b'])
    expect(logLines()).toEqual([t('home.log.removeDir', { name: 'a' })])
    expect(bridge().callsOf('smb_disconnect')).toEqual([])
  })

  it.each([
    ['a share this application connected', [{ path: '\\\\nas\\photo', name: 'photo', connectedByApp: true }, '/local'], true],
    ['a share connected before (not by this application)', ['\\\\nas\\photo', '/local'], false],
    ['a folder below a share', ['\\\\nas\\photo\\2024', '/local'], false],
    ['our share while another work folder lies on it', [{ path: '//nas/photo', name: 'photo', connectedByApp: true }, '\\\\NAS\\Photo\\2024'], false],
    ['our share beside a folder on another share', [{ path: '\\\\nas\\photo', name: 'photo', connectedByApp: true }, '\\\\nas\\photos'], true],
  ])('removing %s', async (_n, dirs, disconnects) => {
    const state = homeState(dirs)
    const first = state.workDirs.value[0].path
    const p = await mountPage(HomePage, state)
    await p.wrapper.findAll('[data-test="remove-work"]')[0].trigger('click')
    await settle()
    expect(state.workDirs.value).toHaveLength(dirs.length - 1)
    expect(bridge().callsOf('smb_disconnect')).toEqual(disconnects ? [{ uncPath: first }] : [])
    expect(logLines().includes(t('home.log.smbDisconnect', { path: first }))).toBe(disconnects)
  })

  it('still knows after a restart which share it connected', async () => {
    saveWorkDirs([{ path: '\\\\nas\\photo', name: 'photo', connectedByApp: true }, { path: '\\\\nas\\music', name: 'music' }])
    const state = homeState()
    state.workDirs.value = loadWorkDirs()
    const p = await mountPage(HomePage, state)
    const remove = p.wrapper.findAll('[data-test="remove-work"]')
    await remove[1].trigger('click')
    await remove[0].trigger('click')
    await settle()
    expect(bridge().callsOf('smb_disconnect')).toEqual([{ uncPath: '\\\\nas\\photo' }])
  })

  it('keeps the folder removed and says nothing when the disconnect fails', async () => {
    bridge().answer('smb_disconnect', () => { throw '断开失败: busy' })
    const state = homeState([{ path: '\\\\nas\\photo', name: 'photo', connectedByApp: true }])
    const p = await mountPage(HomePage, state)
    await p.wrapper.find('[data-test="remove-work"]').trigger('click')
    await settle()
    expect(state.workDirs.value).toEqual([])
    expect(notify).not.toHaveBeenCalled()
    expect(logLines()).toEqual([t('home.log.removeDir', { name: 'photo' })])
  })
})

describe('output folder', () => {
  it('sets, shows and clears the output folder without logging', async () => {
    bridge().answer(DIALOG, 'E:\\')
    const state = homeState()
    const p = await mountPage(HomePage, state)
    await p.wrapper.find('[data-test="output-empty"]').trigger('click')
    await settle()
    expect(bridge().callsOf(DIALOG)[0].options).toEqual({ directory: true, multiple: false, title: t('home.dialog.selectOutputDir') })
    expect(state.outputDir.value).toBe('E:\\')
    expect(p.wrapper.find('[data-test="output-dir"] .dir-name').text()).toBe('E:\\')
    bridge().answer(DIALOG, null)
    await p.wrapper.find('[data-test="choose-output"]').trigger('click')
    await settle()
    expect(state.outputDir.value).toBe('E:\\')
    await p.wrapper.find('[data-test="remove-output"]').trigger('click')
    expect(state.outputDir.value).toBe('')
    expect(logLines()).toEqual([])
  })
})

describe('quick actions', () => {
  it('opens the five task pages in order', async () => {
    const state = homeState()
    const p = await mountPage(HomePage, state)
    const cards = p.wrapper.findAll('.action-card')
    const seen = []
    for (const card of cards) {
      await card.trigger('click')
      seen.push(state.activePanel.value)
    }
    expect(seen).toEqual(['file-organize', 'batch-rename', 'duplicate-clean', 'ai-classify', 'fix-date'])
  })
})

describe('folder statistics', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())
  const sleep = (ms) => vi.advanceTimersByTimeAsync(ms)
  const stats = { total_files: 3, total_dirs: 1, total_size: 10, file_types: { jpg: 3 }, oldest_file: 'a.jpg', newest_file: 'c.jpg' }

  it('asks once for a burst of changes, 200 ms after the last one', async () => {
    bridge().answer('get_directory_stats', stats)
    const state = homeState(['/a'])
    await mountPage(HomePage, state)
    await sleep(250)
    expect(bridge().callsOf('get_directory_stats')).toEqual([{ paths: ['/a'] }])
    expect(state.dirStats.value).toEqual(stats)
    for (const path of ['/b', '/c', '/d', '/e', '/f']) {
      state.workDirs.value.push({ path, name: path })
      await sleep(20)
    }
    await sleep(120)
    expect(bridge().callsOf('get_directory_stats')).toHaveLength(1)
    await sleep(150)
    expect(bridge().callsOf('get_directory_stats')).toHaveLength(2)
    expect(bridge().callsOf('get_directory_stats')[1].paths).toEqual(['/a', '/b', '/c', '/d', '/e', '/f'])
  })

  it('clears the statistics without a request when the last folder goes', async () => {
    bridge().answer('get_directory_stats', stats)
    const state = homeState(['/a'])
    const p = await mountPage(HomePage, state)
    await sleep(250)
    await p.wrapper.find('[data-test="remove-work"]').trigger('click')
    await sleep(250)
    expect(state.dirStats.value).toBeNull()
    expect(bridge().callsOf('get_directory_stats')).toHaveLength(1)
  })

  it('discards a slow answer that a newer request overtook', async () => {
    const pending = []
    bridge().answer('get_directory_stats', ({ paths }) => new Promise((resolve, reject) => pending.push({ paths, resolve, reject })))
    const state = homeState(['/a'])
    await mountPage(HomePage, state)
    await sleep(250)
    state.workDirs.value.push({ path: '/b', name: 'b' })
    await sleep(250)
    pending[1].resolve({ ...stats, total_files: 2 })
    await settle()
    pending[0].reject('扫描目录失败: gone')
    pending[0].resolve({ ...stats, total_files: 1 })
    await settle()
    expect(state.dirStats.value.total_files).toBe(2)
    expect(notify).not.toHaveBeenCalled()
  })

  it('reports a current failure and clears the statistics; an absent command counts as a failure', async () => {
    bridge().answer('get_directory_stats', () => { throw 'unknown command get_directory_stats' })
    const state = homeState(['/a'])
    state.dirStats.value = stats
    await mountPage(HomePage, state)
    await sleep(250)
    await settle()
    expect(notify).toHaveBeenCalledWith({ type: 'error', message: t('home.error.stats') })
    expect(state.dirStats.value).toBeNull()
  })
})

describe('connecting a share', () => {
  async function openDialogWith(p, fields) {
    await p.wrapper.find('[data-test="smb-open"]').trigger('click')
    await settle()
    Object.assign(p.page.value.form, fields)
    await settle()
  }

  it.each([
    ['blank server', { server: '  ', share: 'photo' }, 'home.smb.invalidServer'],
    ['blank share', { server: 'nas', share: ' ' }, 'home.smb.invalidShare'],
  ])('refuses a %s', async (_n, fields, key) => {
    const p = await mountPage(HomePage, homeState())
    await openDialogWith(p, fields)
    await p.page.value.connectShare()
    expect(showMessage).toHaveBeenCalledWith({ type: 'warning', message: t(key) })
    expect(bridge().callsOf('smb_connect')).toEqual([])
  })

  it.each([
    ['user with an empty password', { username: ' bob ', password: '' }, { username: 'bob', password: '' }],
    ['user with a password', { username: 'bob', password: ' p w ' }, { username: 'bob', password: ' p w ' }],
    ['no user and no password', { username: '  ', password: '' }, {}],
    ['a password without a user', { username: '', password: 'x' }, { password: 'x' }],
  ])('sends the credentials of a %s', async (_n, fields, creds) => {
    bridge().answer('smb_connect', { unc_path: '\\\\nas\\photo', newly_connected: true })
    const p = await mountPage(HomePage, homeState())
    await openDialogWith(p, { server: ' nas ', share: ' photo ', persistent: false, ...fields })
    await p.page.value.connectShare()
    expect(bridge().callsOf('smb_connect')).toEqual([{ server: 'nas', share: 'photo', ...creds, persistent: false }])
  })

  it('adds a newly connected share as a work folder, logs it, and remembers that we connected it', async () => {
    bridge().answer('smb_connect', { unc_path: '\\\\nas\\photo', newly_connected: true })
    const state = homeState()
    const p = await mountPage(HomePage, state)
    await openDialogWith(p, { server: 'nas', share: ' photo ' })
    expect(p.page.value.form.persistent).toBe(true)
    await p.page.value.connectShare()
    expect(state.workDirs.value).toEqual([{ path: '\\\\nas\\photo', name: 'photo', connectedByApp: true }])
    expect(logLines()).toEqual([t('home.log.smbConnect', { path: '\\\\nas\\photo' })])
    expect(notify).toHaveBeenCalledWith({ type: 'success', title: t('home.smb.connectSuccess', { path: '\\\\nas\\photo' }), duration: 3000 })
    expect(p.page.value.smbVisible).toBe(false)
    expect(p.page.value.connecting).toBe(false)
  })

  it('adds nothing for a share already listed, and does not claim a share that was reachable before', async () => {
    bridge().answer('smb_connect', { unc_path: '\\\\nas\\photo', newly_connected: false })
    const state = homeState(['\\\\nas\\photo'])
    const p = await mountPage(HomePage, state)
    await openDialogWith(p, { server: 'nas', share: 'photo' })
    await p.page.value.connectShare()
    expect(state.workDirs.value).toEqual([{ path: '\\\\nas\\photo', name: 'photo' }])
    expect(logLines()).toEqual([])
    expect(notify).toHaveBeenCalledWith(expect.objectContaining({ type: 'success' }))

    bridge().answer('smb_connect', { unc_path: '\\\\nas\\video', newly_connected: false })
    await openDialogWith(p, { server: 'nas', share: 'video' })
    await p.page.value.connectShare()
    expect(state.workDirs.value[1]).toEqual({ path: '\\\\nas\\video', name: 'video' })
  })

  it('keeps the dialog open with its inputs on failure, and locks it while connecting', async () => {
    let fail
    bridge().answer('smb_connect', () => new Promise((_r, reject) => { fail = reject }))
    const p = await mountPage(HomePage, homeState())
    await openDialogWith(p, { server: 'nas', share: 'photo', username: 'bob', password: 'pw' })
    const run = p.page.value.connectShare()
    await settle()
    expect(p.page.value.connecting).toBe(true)
    const dialog = document.querySelector('.el-dialog')
    expect(dialog.querySelector('.el-dialog__headerbtn')).toBeNull()
    expect(dialog.querySelector('[data-test="smb-cancel"]').disabled).toBe(true)
    expect(dialog.querySelector('input[data-test="smb-server"]').disabled).toBe(true)
    expect(dialog.querySelector('[data-test="smb-connect"]').textContent).toContain(t('home.smb.connecting'))
    await p.page.value.connectShare()
    expect(bridge().callsOf('smb_connect')).toHaveLength(1)
    fail('连接失败: 系统错误 53')
    await run
    await settle()
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('home.smb.connectFailed', { msg: '连接失败: 系统错误 53' }), duration: 5000 })
    expect(p.page.value.smbVisible).toBe(true)
    expect(p.page.value.connecting).toBe(false)
    expect(p.page.value.form).toMatchObject({ server: 'nas', share: 'photo', username: 'bob', password: 'pw' })
  })

  it('resets the form each time the dialog opens', async () => {
    const p = await mountPage(HomePage, homeState())
    await openDialogWith(p, { server: 'nas', share: 'x', persistent: false })
    await p.wrapper.find('[data-test="smb-open"]').trigger('click')
    expect(p.page.value.form).toEqual({ server: '', share: '', username: '', password: '', persistent: true })
  })
})

describe('share paths', () => {
  it.each([
    ['\\\\nas\\photo', true], ['//nas/photo', true], ['/nas/photo', false], ['C:\\x', false], ['\\x', false],
  ])('%s is a network path: %s', (path, expected) => {
    expect(isNetworkPath(path)).toBe(expected)
  })

  it.each([
    ['\\\\nas\\photo', '\\\\nas\\photo', true],
    ['\\\\NAS\\Photo\\2024', '\\\\nas\\photo', true],
    ['//nas/photo/2024', '\\\\nas\\photo\\', true],
    ['\\\\nas\\photos', '\\\\nas\\photo', false],
    ['\\\\nas\\other', '\\\\nas\\photo', false],
  ])('%s lies on %s: %s', (path, root, expected) => {
    expect(liesOn(path, root)).toBe(expected)
  })
})
