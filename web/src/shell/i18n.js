// Translations: one table, three languages, a reactive current language.
import { computed, ref } from 'vue'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import zhTw from 'element-plus/es/locale/lang/zh-tw'
import en from 'element-plus/es/locale/lang/en'
import { messages } from './i18n/index.js'
import { languages, loadSettings, saveSettings, storedLanguage } from './settings.js'

export { messages }

export const currentLanguage = ref(storedLanguage())
setDocumentLang(currentLanguage.value)

function setDocumentLang(lang) {
  if (typeof document !== 'undefined') document.documentElement.lang = lang
}

export function t(key, params) {
  const entry = Object.prototype.hasOwnProperty.call(messages, key) ? messages[key] : undefined
  let text = entry ? (entry[currentLanguage.value] ?? entry['zh-CN']) : key
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value))
    }
  }
  return text
}

export function setLanguage(lang) {
  currentLanguage.value = lang
  setDocumentLang(lang)
  try {
    saveSettings({ ...loadSettings(), language: lang })
  } catch {
    /* the language still changes for this run */
  }
}

const elementLocales = { 'zh-CN': zhCn, 'zh-TW': zhTw, en }

export function elementLocaleFor(lang) {
  return languages.includes(lang) ? elementLocales[lang] : zhCn
}

export const elementLocale = computed(() => elementLocaleFor(currentLanguage.value))
