import { createApp } from 'vue'
import { ElMessage, ElMessageBox, ElNotification, provideGlobalConfig } from 'element-plus'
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
// Components come with the templates that use them; the message services get the app's
// context and everything the language.
app.use(ElMessage).use(ElMessageBox).use(ElNotification)
provideGlobalConfig({ locale: elementLocaleFor(lang) }, app, true)
app.mount('#app')
