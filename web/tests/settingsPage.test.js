import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineAsyncComponent, ref } from 'vue'
import * as notifyModule from '../src/shell/notify.js'
import { windowCommands } from '../src/bridge.js'
import { currentLanguage, setLanguage, t } from '../src/shell/i18n.js'
import { loadSettings, saveSettings } from '../src/shell/settings.js'
import SettingsPage from '../src/pages/settings/SettingsPage.vue'
import { mountPage, settle, sharedState, unmountAll } from './pageHarness.js'

vi.mock('../src/shell/notify.js', () => ({ notify: vi.fn(), showMessage: vi.fn(), confirmBox: vi.fn() }))

const bridge = () => window.__ORVANTA_IPC__
const { notify, confirmBox } = notifyModule
const DIALOG = windowCommands.dialogOpen
const VERSION = windowCommands.appVersion

const builtins = [
  { id: 'yolov8n-cls', name: 'YOLOv8n (快速)', description: '轻量极速版，适合批量处理', size_mb: 10.4, input_size: 224, top1_accuracy: 71.4 },
  { id: 'yolov8s-cls', name: 'YOLOv8s (精准)', description: '标准精度版，分类更准确', size_mb: 24.3, input_size: 224, top1_accuracy: 76.0 },
]

function answerBackEnd() {
  bridge().answer(VERSION, '1.0.0')
  bridge().answer('get_app_settings', { log_retention_days: 14 })
  bridge().answer('list_builtin_models', builtins)
  bridge().answer('smb_list_connected', [
    { unc_path: '\\\\nas\\photo', server: 'nas', share: 'photo', accessible: true },
    { unc_path: '\\\\old\\video', server: 'old', share: 'video', accessible: false },
  ])
}

function settingsState(panel = 'settings') {
  return sharedState({ activePanel: ref(panel) })
}

beforeEach(() => {
  setLanguage('zh-CN')
  notify.mockReset()
  confirmBox.mockReset()
  document.documentElement.setAttribute('data-theme', 'light')
})
afterEach(() => {
  unmountAll()
  vi.useRealTimers()
})

describe('showing the page', () => {
  it('loads retention, models and shares each time it is shown', async () => {
    answerBackEnd()
    saveSettings({ customModels: [{ id: '/m/a.onnx', name: 'A' }] })
    const p = await mountPage(SettingsPage, settingsState())
    const page = p.page.value
    expect(page.retentionDays).toBe(14)
    expect(page.builtinModels.map((m) => m.id)).toEqual(['yolov8n-cls', 'yolov8s-cls'])
    expect(page.customModels).toEqual([{ id: '/m/a.onnx', name: 'A' }])
    expect(p.wrapper.findAll('[data-test="size-info"]').map((e) => e.text())).toEqual([
      t('settings.ai.sizeInfo', { size: '10.4', acc: '71.4' }),
      t('settings.ai.sizeInfo', { size: '24.3', acc: '76' }),
    ])
    expect(p.wrapper.findAll('[data-test="share"]')).toHaveLength(2)
    expect(p.wrapper.find('[data-test="version"]').text()).toBe('v1.0.0')
    expect(p.wrapper.find('[data-test="copyright"]').text()).toContain(String(new Date().getFullYear()))

    bridge().answer('get_app_settings', { log_retention_days: 7 })
    bridge().answer('smb_list_connected', [])
    await p.hide()
    await p.show()
    expect(page.retentionDays).toBe(7)
    expect(p.wrapper.find('[data-test="no-shares"]').exists()).toBe(true)
    expect(bridge().callsOf('get_app_settings')).toHaveLength(2)
  })

  it('shows the version the window answers, asked each time the page is shown', async () => {
    bridge().answer(VERSION, '2.3.4')
    const p = await mountPage(SettingsPage, settingsState())
    expect(p.wrapper.find('[data-test="version"]').text()).toBe('v2.3.4')
    bridge().answer(VERSION, () => { throw 'window gone' })
    await p.hide()
    await p.show()
    expect(bridge().callsOf(VERSION)).toHaveLength(2)
    expect(p.wrapper.find('[data-test="version"]').text()).toBe('v2.3.4')
    expect(notify).not.toHaveBeenCalled()
  })

  it('shows no version when the window gives none', async () => {
    bridge().answer(VERSION, () => { throw 'bridge unavailable' })
    const p = await mountPage(SettingsPage, settingsState())
    expect(p.wrapper.find('[data-test="version"]').exists()).toBe(false)
    expect(p.wrapper.find('.app-name').text()).toBe(t('settings.appName'))
  })

  it('loads every group on the first display too when the page is loaded on demand, as the shell loads it', async () => {
    answerBackEnd()
    const p = await mountPage(defineAsyncComponent(() => Promise.resolve(SettingsPage)), settingsState())
    const loads = ['get_app_settings', 'list_builtin_models', 'smb_list_connected', VERSION]
    expect(loads.map((cmd) => bridge().callsOf(cmd).length)).toEqual([1, 1, 1, 1])
    expect(p.wrapper.find('[data-test="version"]').text()).toBe('v1.0.0')
    expect(p.wrapper.findAll('[data-test="share"]')).toHaveLength(2)
    await p.hide()
    await p.show()
    expect(loads.map((cmd) => bridge().callsOf(cmd).length)).toEqual([2, 2, 2, 2])
    expect(bridge().calls.map((c) => c.cmd).filter((cmd) => loads.includes(cmd)).slice(0, 4)).toEqual(loads)
  })

  it('shows the first built-in model as default without storing it', async () => {
    answerBackEnd()
    const p = await mountPage(SettingsPage, settingsState())
    expect(p.page.value.defaultModel).toBe('yolov8n-cls')
    expect(p.wrapper.findAll('[data-test="builtin-model"]')[0].find('[data-test="default-tag"]').exists()).toBe(true)
    expect(loadSettings()).not.toHaveProperty('defaultModelId')
  })

  it('keeps its values when every load fails, the absent commands included', async () => {
    for (const cmd of ['get_app_settings', 'list_builtin_models', 'smb_list_connected']) {
      bridge().answer(cmd, () => { throw `unknown command ${cmd}` })
    }
    const p = await mountPage(SettingsPage, settingsState())
    expect(p.page.value.retentionDays).toBe(30)
    expect(p.page.value.builtinModels).toEqual([])
    expect(p.page.value.shares).toEqual([])
    expect(bridge().callsOf('smb_list_connected')).toHaveLength(1)
    expect(notify).not.toHaveBeenCalled()
  })
})

describe('preferences', () => {
  it('switches the theme at once and stores it, keeping the other settings', async () => {
    saveSettings({ language: 'zh-CN', closeAction: 'minimize' })
    const p = await mountPage(SettingsPage, settingsState())
    p.page.value.onThemeChange(true)
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(loadSettings()).toEqual({ language: 'zh-CN', closeAction: 'minimize', theme: 'dark' })
    p.page.value.onThemeChange(false)
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(p.page.value.closeAction).toBe('minimize')
  })

  it('changes the language and the close action', async () => {
    const p = await mountPage(SettingsPage, settingsState())
    p.page.value.onLanguageChange('en')
    await settle()
    expect(currentLanguage.value).toBe('en')
    expect(p.wrapper.find('.group-title').text()).toBe(t('settings.group.appearance'))
    p.page.value.onCloseActionChange('tray')
    expect(loadSettings()).toMatchObject({ language: 'en', closeAction: 'tray' })
  })

  it.each([
    ['saved', () => 3, { type: 'success', title: 'common.success', message: ['settings.retentionSaved'] }],
    ['refused', () => { throw '保存设置失败: disk full' }, { type: 'error', title: 'common.error', message: ['settings.retentionSaveFailed', { e: '保存设置失败: disk full' }] }],
  ])('a retention change that is %s', async (_n, answer, note) => {
    bridge().answer('set_log_retention', answer)
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.onRetentionChange(7)
    expect(bridge().callsOf('set_log_retention')).toEqual([{ days: 7 }])
    expect(notify).toHaveBeenCalledWith({ type: note.type, title: t(note.title), message: t(...note.message) })
    expect(p.page.value.retentionDays).toBe(7)
  })
})

describe('classifier models', () => {
  it.each([
    ['/models/My.Net.onnx', '', '/models/My.Net.onnx', 'My.Net'],
    ['C:\\models\\net.ONNX', '', 'C:\\models\\net.ONNX', 'net.ONNX'],
    ['/models/x.onnx', 'kept', '/models/x.onnx', 'kept'],
  ])('browsing to %s fills the fields', async (answer, name, path, expectedName) => {
    bridge().answer(DIALOG, answer)
    const p = await mountPage(SettingsPage, settingsState())
    p.page.value.newName = name
    await p.page.value.browseModel()
    expect(bridge().callsOf(DIALOG)[0].options).toEqual({
      title: t('settings.ai.modelPath'), filters: [{ name: 'ONNX Model', extensions: ['onnx'] }], multiple: false,
    })
    expect([p.page.value.newPath, p.page.value.newName]).toEqual([path, expectedName])
  })

  it('a cancelled browse changes nothing', async () => {
    bridge().answer(DIALOG, null)
    const p = await mountPage(SettingsPage, settingsState())
    p.page.value.newPath = '/old.onnx'
    await p.page.value.browseModel()
    expect(p.page.value.newPath).toBe('/old.onnx')
  })

  it.each([
    ['a blank name', '  ', '/m.onnx'],
    ['a blank path', 'M', '   '],
  ])('confirming with %s does nothing at all', async (_n, name, path) => {
    const p = await mountPage(SettingsPage, settingsState())
    Object.assign(p.page.value, { addVisible: true, newName: name, newPath: path })
    await p.page.value.confirmAddModel()
    expect(bridge().callsOf('validate_model_path')).toEqual([])
    expect(notify).not.toHaveBeenCalled()
    expect(p.page.value.addVisible).toBe(true)
  })

  it.each([
    ['false', () => false],
    ['a truthy non-true answer', () => 'true'],
    ['a failed call', () => { throw 'unknown command validate_model_path' }],
  ])('refuses a model on %s and keeps the dialog', async (_n, answer) => {
    bridge().answer('validate_model_path', answer)
    const p = await mountPage(SettingsPage, settingsState())
    Object.assign(p.page.value, { addVisible: true, newName: 'M', newPath: '/m.onnx' })
    await p.page.value.confirmAddModel()
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('common.error'), message: t('settings.ai.invalidModel') })
    expect(p.page.value.addVisible).toBe(true)
    expect(p.page.value.customModels).toEqual([])
  })

  it('adds a valid model (twice for the same path), stores it and empties the dialog', async () => {
    bridge().answer('validate_model_path', true)
    const p = await mountPage(SettingsPage, settingsState())
    for (const name of ['  Mine ', 'Again']) {
      Object.assign(p.page.value, { addVisible: true, newName: name, newPath: ' /m/mine.onnx' })
      await p.page.value.confirmAddModel()
    }
    expect(bridge().callsOf('validate_model_path')).toEqual([{ modelPath: ' /m/mine.onnx' }, { modelPath: ' /m/mine.onnx' }])
    const expected = [{ id: ' /m/mine.onnx', name: 'Mine' }, { id: ' /m/mine.onnx', name: 'Again' }]
    expect(p.page.value.customModels).toEqual(expected)
    expect(loadSettings().customModels).toEqual(expected)
    expect([p.page.value.addVisible, p.page.value.newName, p.page.value.newPath]).toEqual([false, '', ''])
    expect(notify).toHaveBeenLastCalledWith({ type: 'success', title: t('common.success'), message: t('settings.ai.addSuccess') })
  })

  it('deleting the default custom model makes the first built-in the stored default', async () => {
    answerBackEnd()
    saveSettings({ defaultModelId: '/m/a.onnx', customModels: [{ id: '/m/a.onnx', name: 'A' }, { id: '/m/b.onnx', name: 'B' }, { id: '/m/a.onnx', name: 'A2' }] })
    confirmBox.mockResolvedValue('confirm')
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.deleteModel({ id: '/m/a.onnx', name: 'A' })
    expect(confirmBox).toHaveBeenCalledWith({ message: t('settings.ai.confirmDelete', { name: 'A' }), title: t('common.warning'), type: 'warning' })
    expect(loadSettings()).toMatchObject({ defaultModelId: 'yolov8n-cls', customModels: [{ id: '/m/b.onnx', name: 'B' }] })
    expect(notify).toHaveBeenCalledWith({ type: 'success', title: t('common.success'), message: t('settings.ai.deleteSuccess') })
  })

  it('with no built-in models the stored default keeps the deleted path; a cancelled delete keeps everything', async () => {
    saveSettings({ defaultModelId: '/m/a.onnx', customModels: [{ id: '/m/a.onnx', name: 'A' }] })
    const p = await mountPage(SettingsPage, settingsState())
    confirmBox.mockRejectedValueOnce('cancel')
    await p.page.value.deleteModel({ id: '/m/a.onnx', name: 'A' })
    expect(loadSettings().customModels).toHaveLength(1)
    confirmBox.mockResolvedValueOnce('confirm')
    await p.page.value.deleteModel({ id: '/m/a.onnx', name: 'A' })
    expect(loadSettings()).toMatchObject({ defaultModelId: '/m/a.onnx', customModels: [] })
  })

  it('sets a default model', async () => {
    answerBackEnd()
    const p = await mountPage(SettingsPage, settingsState())
    await p.wrapper.find('[data-test="set-default"]').trigger('click')
    expect(loadSettings().defaultModelId).toBe('yolov8s-cls')
  })
})

describe('connected shares', () => {
  it('disconnects a confirmed share, then reloads the list, leaving the work folders alone', async () => {
    answerBackEnd()
    confirmBox.mockResolvedValue('confirm')
    const state = settingsState()
    state.workDirs.value = [{ path: '\\\\nas\\photo', name: 'photo' }]
    const p = await mountPage(SettingsPage, state)
    bridge().answer('smb_list_connected', [])
    await p.page.value.disconnectShare(p.page.value.shares[0])
    expect(confirmBox).toHaveBeenCalledWith({ message: t('home.smb.disconnectConfirm', { path: '\\\\nas\\photo' }), title: t('home.smb.disconnect'), type: 'warning' })
    expect(bridge().callsOf('smb_disconnect')).toEqual([{ uncPath: '\\\\nas\\photo' }])
    expect(notify).toHaveBeenCalledWith({ type: 'success', title: t('common.success'), message: t('home.smb.disconnectSuccess', { path: '\\\\nas\\photo' }) })
    expect(p.page.value.shares).toEqual([])
    expect(state.workDirs.value).toHaveLength(1)
    expect(bridge().callsOf('write_event')).toEqual([])
  })

  it.each([
    ['cancelled', () => confirmBox.mockRejectedValue('cancel'), [], 1],
    ['refused', () => { confirmBox.mockResolvedValue('confirm'); bridge().answer('smb_disconnect', () => { throw '断开失败: 网络名不存在' }) },
      [{ type: 'error', title: 'common.error', message: '断开失败: 网络名不存在' }], 1],
  ])('a %s disconnect', async (_n, arrange, notes, listings) => {
    answerBackEnd()
    const p = await mountPage(SettingsPage, settingsState())
    arrange()
    await p.page.value.disconnectShare(p.page.value.shares[1])
    expect(notify.mock.calls.map(([n]) => n)).toEqual(notes.map((n) => ({ ...n, title: t(n.title) })))
    expect(bridge().callsOf('smb_list_connected')).toHaveLength(listings)
  })
})

describe('links', () => {
  it.each([['to-privacy', 'privacy-policy'], ['to-license', 'license-agreement'], ['to-about', 'about']])('%s opens %s', async (test, panel) => {
    const state = settingsState()
    const p = await mountPage(SettingsPage, state)
    await p.wrapper.find(`[data-test="${test}"]`).trigger('click')
    expect(state.activePanel.value).toBe(panel)
  })

  it('opens the project page and reports a failure', async () => {
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.openProject()
    expect(bridge().callsOf('open_url')).toEqual([{ url: 'https://orvanta.app/' }])
    bridge().answer('open_url', () => { throw 'no browser' })
    await p.page.value.openProject()
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('common.error'), message: t('app.openUrlFailed', { msg: 'no browser' }) })
  })
})

describe('update check', () => {
  const events = ['update-available', 'update-download-progress', 'update-downloaded', 'update-installed', 'update-not-available', 'update-error']

  it('subscribes to the six events once and drops them when destroyed', async () => {
    const p = await mountPage(SettingsPage, settingsState())
    await p.hide()
    await p.show()
    expect(events.map((e) => bridge().listenerCount(e))).toEqual([1, 1, 1, 1, 1, 1])
    unmountAll()
    expect(events.map((e) => bridge().listenerCount(e))).toEqual([0, 0, 0, 0, 0, 0])
  })

  it('starts one check, shows the download progress and ends on the downloaded event', async () => {
    const p = await mountPage(SettingsPage, settingsState())
    await p.wrapper.find('[data-test="check-update"]').trigger('click')
    await p.page.value.checkUpdate()
    expect(bridge().callsOf('check_for_updates')).toHaveLength(1)
    expect(p.wrapper.find('[data-test="check-update"]').text()).toBe(t('app.updating'))
    bridge().emit('update-download-progress', { percent: 42 })
    await settle()
    expect(p.wrapper.find('[data-test="update-progress"]').text()).toBe(t('app.updateDownloading', { percent: 42 }))
    bridge().emit('update-downloaded', { version: '1.1.0', releaseNotes: '' })
    await settle()
    expect(p.page.value.checking).toBe(false)
    expect(p.page.value.percent).toBe(100)
    expect(p.wrapper.find('[data-test="update-progress"]').exists()).toBe(false)
    expect(notify).toHaveBeenCalledWith({ type: 'success', title: t('app.updateDownloadedTitle'), message: t('app.updateDownloadedMessage', { version: '1.1.0' }), duration: 0 })
  })

  it.each([
    ['update-not-available', { version: '1.0.0' }, { type: 'success', title: 'common.success', message: ['app.noUpdateAvailable'] }],
    ['update-error', { message: 'TLS 握手失败' }, { type: 'error', title: 'common.error', message: ['app.updateCheckFailed', { msg: 'TLS 握手失败' }] }],
    ['update-installed', { version: '1.0.1' }, { type: 'success', title: 'app.updateInstalledTitle', message: ['app.updateInstalledMessage', { version: '1.0.1' }] }],
  ])('%s ends the check with its notification', async (event, payload, note) => {
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.checkUpdate()
    bridge().emit('update-download-progress', { percent: 10 })
    bridge().emit(event, payload)
    expect([p.page.value.checking, p.page.value.percent]).toEqual([false, 0])
    expect(notify).toHaveBeenCalledWith({ type: note.type, title: t(note.title), message: t(...note.message) })
  })

  it('ends the check quietly while another page is shown, and says nothing of an available update there', async () => {
    const state = settingsState('home')
    const p = await mountPage(SettingsPage, state)
    await p.page.value.checkUpdate()
    bridge().emit('update-available', { version: '2.0.0' })
    bridge().emit('update-error', { message: 'x' })
    bridge().emit('update-installed', { version: '' })
    expect(p.page.value.checking).toBe(false)
    expect(notify).not.toHaveBeenCalled()
    state.activePanel.value = 'settings'
    bridge().emit('update-available', { version: '2.0.0' })
    bridge().emit('update-installed', { version: '' })
    expect(notify.mock.calls).toEqual([[{ type: 'info', title: t('app.updateFoundTitle'), message: t('app.updateFoundMessage', { version: '2.0.0' }), duration: 0 }]])
  })

  it('reports a failed start of the check, the absent command included', async () => {
    bridge().answer('check_for_updates', () => { throw 'unknown command check_for_updates' })
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.checkUpdate()
    expect(p.page.value.checking).toBe(false)
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('common.error'), message: t('app.updateCheckFailed', { msg: 'unknown command check_for_updates' }) })
  })

  it('times out after 60 s without progress and 660 s after the last progress; a late event is still handled', async () => {
    vi.useFakeTimers()
    const p = await mountPage(SettingsPage, settingsState())
    await p.page.value.checkUpdate()
    await vi.advanceTimersByTimeAsync(59999)
    expect(p.page.value.checking).toBe(true)
    bridge().emit('update-download-progress', { percent: 5 })
    await vi.advanceTimersByTimeAsync(659999)
    expect(p.page.value.checking).toBe(true)
    expect(notify).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(p.page.value.checking).toBe(false)
    expect(notify).toHaveBeenCalledWith({ type: 'error', title: t('common.error'), message: t('app.updateCheckFailed', { msg: 'timeout' }) })

    notify.mockReset()
    await p.page.value.checkUpdate()
    await vi.advanceTimersByTimeAsync(60000)
    expect(notify).toHaveBeenCalledTimes(1)
    bridge().emit('update-downloaded', { version: '1.2.0' })
    expect(notify).toHaveBeenCalledTimes(2)
    expect(p.page.value.percent).toBe(100)
  })
})
