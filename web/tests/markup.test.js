import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { formatTpl } from 'echarts/lib/util/format.js'
import { messages } from '../src/shell/i18n/index.js'

// File names, share names, model names and back-end error texts are shown as text,
// never as markup.
describe('user text never becomes markup', () => {
  it('no component or notification renders HTML from strings', () => {
    const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'src')
    const offenders = []
    const walk = (d) => {
      for (const name of readdirSync(d)) {
        const p = join(d, name)
        if (statSync(p).isDirectory()) walk(p)
        else if (/\.(js|vue)$/.test(name)) {
          const src = readFileSync(p, 'utf8')
          if (/v-html|innerHTML\s*=|dangerouslyUseHTMLString\s*:\s*true|insertAdjacentHTML/.test(src)) offenders.push(p)
        }
      }
    }
    walk(root)
    expect(offenders).toEqual([])
  })

  it('the chart tooltip encodes the slice name', () => {
    const params = { $vars: ['seriesName', 'name', 'value', 'percent'], seriesName: '', name: '<B>X"&', value: 3, percent: 50 }
    for (const lang of ['zh-CN', 'en']) {
      const html = formatTpl(messages['sidebar.right.chartTooltip'][lang], params, true)
      expect(html).toContain('&lt;B&gt;X&quot;&amp;')
      expect(html).not.toContain('<B>')
    }
  })
})
