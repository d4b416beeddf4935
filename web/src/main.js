import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import './shell/styles/theme.css'
import './shell/styles/shell.css'
import App from './App.vue'
import { loadSettings, storedLanguage, storedTheme } from './shell/settings.js'
import { elementLocaleFor } from './shell/i18n.js'
import { installErrorRecording } from './shell/errors.js'
import { installPageGuards } from './shell/guards.js'

const settings = loadSettings()
document.documentElement.setAttribute('data-theme', storedTheme(settings))
const lang = storedLanguage(settings)
document.documentElement.lang = lang

installPageGuards()
const app = createApp(App)
installErrorRecording(app)
app.use(ElementPlus, { locale: elementLocaleFor(lang) })
app.mount('#app')
