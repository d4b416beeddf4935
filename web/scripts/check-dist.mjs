// Checks the build output: one lazily loaded script per page, nothing inline in
// the page (the policy admits only scripts of the app's own origin) and no code
// built from text at run time.
import { readdirSync, readFileSync } from 'node:fs'

const pages = ['HomePage', 'FileOrganizePage', 'BatchRenamePage', 'DuplicateCleanPage', 'CleanupPage', 'FixDatePage',
  'ExifCleanPage', 'WriteGpsPage', 'AiClassifyPage', 'LogViewPage', 'LogDetailPage', 'SettingsPage', 'PrivacyPolicyPage',
  'LicenseAgreementPage', 'AboutPage']
const problems = []
const scripts = readdirSync('dist/js')
for (const page of pages) {
  if (scripts.filter((f) => f.startsWith(`${page}.`) && f.endsWith('.js')).length !== 1) problems.push(`no single script for ${page}`)
}
const html = readFileSync('dist/index.html', 'utf8')
for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
  if (!/\bsrc=/.test(m[1]) || m[2].trim() !== '') problems.push('inline script in index.html')
}
if (/\son[a-z]+=/i.test(html)) problems.push('inline event handler in index.html')
for (const f of scripts) {
  const src = readFileSync(`dist/js/${f}`, 'utf8')
  if (/\bnew Function\s*\(|[^.\w]eval\s*\(/.test(src)) problems.push(`evaluated code in ${f}`)
}
if (problems.length) {
  console.error(problems.join('\n'))
  process.exit(1)
}
console.log(`dist: ${pages.length} page scripts, no inline or evaluated code`)
