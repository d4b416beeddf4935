// What the task pages' tests share: the fake bridge and what a page sent through it, the
// notices shown (each test file mocks notify.js, and this module then reads the mock), a page
// mounted with its work folders, and the steps of a run that many tests take alike.
import { afterEach, beforeEach, expect } from 'vitest'
import { ref } from 'vue'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import * as notifyModule from '../src/shell/notify.js'
import { setLanguage } from '../src/shell/i18n.js'
import { resetThumbnails } from '../src/shell/thumbnails.js'
import { settle, unmountAll } from './pageHarness.js'

export { settle }

export const bridge = () => window.__ORVANTA_IPC__
export const notes = () => notifyModule.notify.mock.calls.map(([n]) => n)
export const actions = () => bridge().callsOf('write_event').map((w) => w.action)

// A command whose answer the test gives when it wants.
export function deferred(cmd) {
  const d = {}
  bridge().answer(cmd, () => new Promise((resolve, reject) => { d.resolve = resolve; d.reject = reject }))
  return d
}

// The page alone, with the work folders (paths), the output folder and the busy flag provided.
export async function mountWithFolders(Page, { dirs = ['/w/a', '/w/b'], output = '/out', busy = false } = {}) {
  const state = {
    workDirs: ref(dirs.map((path) => ({ path, name: path.split('/').pop() }))),
    outputDir: ref(output),
    isProcessing: ref(busy),
  }
  const wrapper = mount(Page, { global: { plugins: [ElementPlus], provide: state }, attachTo: document.body })
  await settle()
  return { wrapper, state }
}

export async function clickAndSettle(w, selector) {
  await w.find(selector).trigger('click')
  await settle()
}

export const clickStart = (w) => clickAndSettle(w, '[data-test="start"]')

// Each test starts with no notices and in Simplified Chinese; the pages mounted alone are removed after it.
export function taskPageHooks() {
  beforeEach(() => {
    notifyModule.notify.mockClear()
    setLanguage('zh-CN')
  })
  afterEach(() => {
    document.body.innerHTML = ''
    setLanguage('zh-CN')
  })
}

// For the pages mounted through pageHarness.js that ask before they remove: every question is
// answered "confirm" unless the test says otherwise.
export function confirmingPageHooks() {
  beforeEach(() => {
    notifyModule.notify.mockClear()
    notifyModule.confirmBox.mockReset()
    notifyModule.confirmBox.mockResolvedValue('confirm')
    setLanguage('zh-CN')
  })
  afterEach(() => {
    unmountAll()
    resetThumbnails()
  })
}

// The answer of a removal batch for rows of { success, error }.
export const removalAnswer = (rows) => ({
  total: rows.length,
  success_count: rows.filter((r) => r.success).length,
  fail_count: rows.filter((r) => !r.success).length,
  total_size: 0,
  results: rows.map((r) => ({ success: r.success, message: r.success ? 'ok' : null, error: r.success ? null : r.error })),
})

// A running page's stop is refused first with `refusal` (its text shown, the run still going),
// then the second stop is answered with `accepted`.
export async function refusedThenAcceptedStop(wrapper, state, accepted, refusal = '没有可停止的任务') {
  bridge().answer('cancel_operation', () => { throw refusal })
  await clickAndSettle(wrapper, '[data-test="stop"]')
  expect(notes()).toEqual([{ type: 'error', title: '错误', message: `停止失败: ${refusal}` }])
  expect(state.isProcessing.value).toBe(true)

  notifyModule.notify.mockClear()
  bridge().answer('cancel_operation', accepted)
  await clickAndSettle(wrapper, '[data-test="stop"]')
}
