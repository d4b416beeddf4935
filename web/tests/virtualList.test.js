import { afterEach, describe, expect, it } from 'vitest'
import { h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import VirtualList from '../src/shell/VirtualList.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

// 1000 rows of 40 px, 6 px apart, in a view of 200 px with four rows built beyond each edge.
function mountList() {
  return mount(VirtualList, {
    props: { items: Array.from({ length: 1000 }, (_, i) => `r${i}`), rowHeight: 40, gap: 6, maxHeight: 200, overscan: 4 },
    slots: { default: ({ item }) => h('span', { class: 'cell' }, item) },
    attachTo: document.body,
  })
}

describe('VirtualList', () => {
  it.each([
    [0, 0, 8],
    [100 * 46, 96, 108],
    [100 * 46 + 40, 96, 109],
    [995 * 46, 991, 999],
  ])('scrolled to %i px, builds rows %i to %i at their places', async (top, first, last) => {
    const w = mountList()
    w.element.scrollTop = top
    await w.trigger('scroll')
    const rows = w.findAll('.virtual-list-row')
    expect(rows.map((r) => r.text())).toEqual(Array.from({ length: last - first + 1 }, (_, k) => `r${first + k}`))
    expect(rows[0].attributes('style')).toContain(`top: ${first * 46}px`)
    expect(rows[0].attributes('style')).toContain('height: 40px')
    expect(w.find('.virtual-list-body').attributes('style')).toContain(`height: ${1000 * 46 - 6}px`)
  })

  it('scrollToIndex brings a row into view; an empty list builds nothing', async () => {
    const w = mountList()
    w.vm.scrollToIndex(500)
    await nextTick()
    expect(w.findAll('.virtual-list-row').map((r) => r.text())).toContain('r500')
    await w.setProps({ items: [] })
    expect(w.findAll('.virtual-list-row')).toHaveLength(0)
    expect(w.find('.virtual-list-body').attributes('style')).toContain('height: 0px')
  })
})
