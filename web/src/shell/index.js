// The shell's public surface: what every page codes against.
export { invoke, listen } from '../bridge.js'
export { notify, showMessage, confirmBox } from './notify.js'
export { t, setLanguage, currentLanguage, elementLocale } from './i18n.js'
export { loadSettings, saveSettings, debounce, appVersion, projectUrl, storageKeys } from './settings.js'
export { useAppState, injectAppState } from './appState.js'
export {
  useOperation, useBackendEvent, isCancelledError, useResultStats, operationScopes, eventNames,
} from './operation.js'
export {
  useFileUtils, getRelativePath, getFileName, formatSize, collectImagePaths, collectJpgPaths,
} from './fileUtils.js'
export { useOperationLog } from './operationLog.js'
export { requestThumbnail } from './thumbnails.js'
export { openDialog } from './dialog.js'
export { default as LazyThumb } from './LazyThumb.vue'
