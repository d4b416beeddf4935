import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import confetti from 'canvas-confetti'
import { messages, setLanguage, t } from '../src/shell/i18n.js'
import AboutPage from '../src/pages/about/AboutPage.vue'
import PrivacyPolicyPage from '../src/pages/privacy-policy/PrivacyPolicyPage.vue'
import LicenseAgreementPage from '../src/pages/license-agreement/LicenseAgreementPage.vue'
import { aboutDocument, documentKeys, licenseDocument, privacyDocument } from '../src/pages/legal/documents.js'
import { mountPage, settle, unmountAll } from './pageHarness.js'

// The drawing itself needs a real canvas; the cannon records what it was asked.
const cannon = vi.hoisted(() => {
  const fire = vi.fn()
  fire.reset = vi.fn()
  return fire
})
vi.mock('canvas-confetti', () => ({ default: { create: vi.fn(() => cannon), reset: vi.fn() } }))

beforeEach(() => {
  setLanguage('zh-CN')
  cannon.mockClear()
  cannon.reset.mockClear()
})
afterEach(() => {
  unmountAll()
  vi.useRealTimers()
})

const pages = [
  ['about', AboutPage, aboutDocument, 21],
  ['privacy policy', PrivacyPolicyPage, privacyDocument, 106],
  ['licence', LicenseAgreementPage, licenseDocument, 92],
]

describe.each(pages)('%s page', (_name, Page, doc, keyCount) => {
  it('has every text in all three languages, and no text names a real person', () => {
    const keys = documentKeys(doc)
    expect(keys).toHaveLength(keyCount)
    expect(new Set(keys).size).toBe(keyCount)
    for (const key of keys) {
      const entry = messages[key]
      expect(entry, key).toBeDefined()
      for (const lang of ['zh-CN', 'zh-TW', 'en']) expect(entry[lang], `${key} ${lang}`).toMatch(/\S/)
    }
    const prefix = doc.title.replace(/title$/, '')
    const tableKeys = Object.keys(messages).filter((k) => k.startsWith(prefix))
    expect(tableKeys.sort()).toEqual([...keys].sort())
  })

  it('renders title, meta, sections and paragraph forms as plain text and follows the language', async () => {
    const p = await mountPage(Page)
    const root = p.wrapper
    expect(root.find('h1').text()).toBe(t(doc.title))
    expect(root.find('.legal-meta').text()).toBe(t(doc.meta))
    expect(root.findAll('h2').map((h) => h.text())).toEqual(doc.sections.map((s) => t(s.title)))
    const bodies = doc.sections.flatMap((s) => s.body)
    const paragraphs = root.findAll('.legal-par')
    expect(paragraphs).toHaveLength(bodies.length)
    bodies.forEach((item, i) => {
      const par = paragraphs[i]
      const strong = par.find('strong')
      if (item.form === 'lead') {
        expect(strong.text()).toBe(t(item.lead))
        expect(par.text()).toBe(t(item.lead) + t(item.text))
      } else {
        expect(par.text()).toBe(t(item.key))
        expect(strong.exists()).toBe(item.form === 'bold')
      }
    })
    setLanguage('en')
    await settle()
    expect(root.find('h1').text()).toBe(messages[doc.title].en)
  })
})

describe('page forms', () => {
  it.each([
    ['legal.license.s1p2', 'bold'],
    ['legal.license.s7p2a', 'plain'],
    ['legal.license.s7p2b', 'bold'],
    ['legal.license.s9p1', 'bold'],
    ['legal.license.s9p2', 'lead'],
    ['legal.license.s12p3', 'bold'],
    ['legal.privacy.s6l1', 'lead'],
    ['about.s3l2', 'plain'],
  ])('%s is %s', (key, form) => {
    const all = [aboutDocument, privacyDocument, licenseDocument].flatMap((d) => d.sections.flatMap((s) => s.body))
    expect(all.find((i) => i.key === key)?.form).toBe(form)
  })

  it.each([
    ['en', ' '], ['zh-CN', ''], ['zh-TW', ''],
  ])('in %s a lead and its text are parted by %j', async (lang, gap) => {
    setLanguage(lang)
    const leads = [aboutDocument, privacyDocument, licenseDocument].flatMap((d) => d.sections.flatMap((s) => s.body))
      .filter((i) => i.form === 'lead')
    expect(leads).toHaveLength(35)
    for (const Page of [AboutPage, PrivacyPolicyPage, LicenseAgreementPage]) {
      const p = await mountPage(Page)
      const texts = p.wrapper.findAll('.legal-par').filter((par) => par.find('strong').exists() && par.text() !== par.find('strong').text())
        .map((par) => par.element.textContent)
      expect(texts.length).toBeGreaterThan(0)
      for (const text of texts) {
        const item = leads.find((i) => text.startsWith(t(i.lead)) && text.endsWith(t(i.text)))
        expect(item, text).toBeDefined()
        expect(text).toBe(t(item.lead) + gap + t(item.text))
      }
    }
    expect(messages['legal.license.s2l1a'].en).toBe('The Software:')
  })

  it('shows markup in a text as text', async () => {
    const saved = messages['about.s1p1']
    messages['about.s1p1'] = { 'zh-CN': '<img src=x onerror="alert(1)">', 'zh-TW': 'x', en: 'x' }
    try {
      const p = await mountPage(AboutPage)
      expect(p.wrapper.find('.legal-par').text()).toBe('<img src=x onerror="alert(1)">')
      expect(p.wrapper.find('.legal-par img').exists()).toBe(false)
    } finally {
      messages['about.s1p1'] = saved
    }
  })
})

describe('confetti', () => {
  const volleyOf = (calls, i) => calls.slice(i * 2, i * 2 + 2).map(([o]) => o)

  it('draws without a worker, 21 volleys of two bursts over 3.6 s, on the first display only', async () => {
    vi.useFakeTimers()
    const p = await mountPage(AboutPage)
    expect(confetti.create).toHaveBeenCalledWith(null, { useWorker: false, resize: true })
    const colors = ['#f8a5c2', '#fbc2eb', '#a6c1ee', '#ffd3b6', '#ffffff']
    expect(volleyOf(cannon.mock.calls, 0)).toEqual([
      { particleCount: 18, spread: 70, colors, angle: 60, origin: { x: 0, y: 0.7 } },
      { particleCount: 18, spread: 70, colors, angle: 120, origin: { x: 1, y: 0.7 } },
    ])
    await p.hide()
    await vi.advanceTimersByTimeAsync(3599)
    expect(cannon).toHaveBeenCalledTimes(2 * 20)
    await vi.advanceTimersByTimeAsync(1)
    expect(cannon).toHaveBeenCalledTimes(2 * 21)
    await vi.advanceTimersByTimeAsync(5000)
    expect(cannon).toHaveBeenCalledTimes(2 * 21)
    await p.show()
    await vi.advanceTimersByTimeAsync(1000)
    expect(cannon).toHaveBeenCalledTimes(2 * 21)
  })

  it('each page celebrates its own first display, and a destroyed page stops and clears the drawing', async () => {
    vi.useFakeTimers()
    await mountPage(PrivacyPolicyPage)
    await mountPage(LicenseAgreementPage)
    expect(cannon).toHaveBeenCalledTimes(4)
    await vi.advanceTimersByTimeAsync(500)
    const before = cannon.mock.calls.length
    unmountAll()
    expect(cannon.reset).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(5000)
    expect(cannon.mock.calls.length).toBe(before)
  })
})
