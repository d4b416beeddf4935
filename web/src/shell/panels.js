// The panel table: key -> page and its navigation name. Each page's code is
// fetched the first time its panel is shown.
export const panels = Object.freeze([
  { key: 'home', nav: 'nav.home', load: () => import('../pages/home/HomePage.vue') },
  { key: 'file-organize', nav: 'nav.fileOrganize', load: () => import('../pages/file-organize/FileOrganizePage.vue') },
  { key: 'batch-rename', nav: 'nav.batchRename', load: () => import('../pages/batch-rename/BatchRenamePage.vue') },
  { key: 'duplicate-clean', nav: 'nav.duplicateClean', load: () => import('../pages/duplicate-clean/DuplicateCleanPage.vue') },
  { key: 'cleanup', nav: 'nav.cleanup', load: () => import('../pages/cleanup/CleanupPage.vue') },
  { key: 'fix-date', nav: 'nav.fixDate', load: () => import('../pages/fix-date/FixDatePage.vue') },
  { key: 'exif-clean', nav: 'nav.exifClean', load: () => import('../pages/exif-clean/ExifCleanPage.vue') },
  { key: 'write-gps', nav: 'nav.writeGps', load: () => import('../pages/write-gps/WriteGpsPage.vue') },
  { key: 'ai-classify', nav: 'nav.aiClassify', load: () => import('../pages/ai-classify/AiClassifyPage.vue') },
  { key: 'log-view', nav: 'nav.logView', load: () => import('../pages/log-view/LogViewPage.vue') },
  { key: 'log-detail', nav: 'nav.logDetail', load: () => import('../pages/log-detail/LogDetailPage.vue') },
  { key: 'settings', nav: 'nav.settings', load: () => import('../pages/settings/SettingsPage.vue') },
  { key: 'privacy-policy', nav: 'nav.privacyPolicy', load: () => import('../pages/privacy-policy/PrivacyPolicyPage.vue') },
  { key: 'license-agreement', nav: 'nav.licenseAgreement', load: () => import('../pages/license-agreement/LicenseAgreementPage.vue') },
  { key: 'about', nav: 'nav.about', load: () => import('../pages/about/AboutPage.vue') },
])

export const panelByKey = Object.freeze(Object.fromEntries(panels.map((p) => [p.key, p])))

export function navKeyOf(key) {
  return panelByKey[key]?.nav
}

export const PAGE_LOAD_TIMEOUT_MS = 120000
