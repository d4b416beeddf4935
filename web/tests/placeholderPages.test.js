import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage, t } from '../src/shell/i18n.js'
import FileOrganizePage from '../src/pages/file-organize/FileOrganizePage.vue'
import BatchRenamePage from '../src/pages/batch-rename/BatchRenamePage.vue'
import DuplicateCleanPage from '../src/pages/duplicate-clean/DuplicateCleanPage.vue'
import CleanupPage from '../src/pages/cleanup/CleanupPage.vue'
import AiClassifyPage from '../src/pages/ai-classify/AiClassifyPage.vue'
import { mountPage, unmountAll } from './pageHarness.js'

afterEach(() => {
  unmountAll()
  setLanguage('zh-CN')
})

// Every tool page is built now (no page shows the placeholder any more): each still opens with
// the title its menu item names and its own description.
describe('tool pages', () => {
  it.each([
    [FileOrganizePage, 'organize', 'Organize Files'],
    [BatchRenamePage, 'rename', 'Batch Rename'],
    [DuplicateCleanPage, 'dup', 'Duplicate Cleaner'],
    [CleanupPage, 'lq', 'Low-Quality Image Cleanup'],
    [AiClassifyPage, 'ai', 'AI Classification'],
  ])('show their own title and description (%#: %s)', async (Page, area, title) => {
    setLanguage('en')
    const p = await mountPage(Page)
    expect(p.wrapper.find('.page-header h2').text()).toBe(title)
    expect(p.wrapper.find('.page-header p').text()).toBe(t(`${area}.desc`))
  })
})
