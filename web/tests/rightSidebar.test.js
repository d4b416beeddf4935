import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'

// The chart library draws on a canvas that the test document lacks; a recording
// stand-in shows what the sidebar asks of it.
const charts = []
vi.mock('../src/shell/chart.js', async (orig) => {
  const real = await orig()
  return {
    ...real,
    initChart: (el) => {
      const chart = { el, options: [], disposed: false, resized: 0 }
      chart.setOption = (opt, replace) => chart.options.push({ opt, replace })
      chart.dispose = () => { chart.disposed = true }
      chart.resize = () => { chart.resized++ }
      charts.push(chart)
      return chart
    },
  }
})

const { default: RightSidebar } = await import('../src/shell/RightSidebar.vue')

const stats = (types) => ({ total_files: 12, total_dirs: 3, total_size: 1536, file_types: types, oldest_file: 'a.jpg', newest_file: null })

function mountSidebar(initial) {
  const dirStats = ref(initial)
  const layout = ref({ rightBarWidth: 240 })
  const wrapper = mount(RightSidebar, { global: { plugins: [ElementPlus], provide: { dirStats, layout } }, attachTo: document.body })
  return { wrapper, dirStats, layout }
}

afterEach(() => {
  charts.length = 0
  document.documentElement.removeAttribute('data-theme')
  document.body.innerHTML = ''
})

describe('right sidebar', () => {
  it('shows the empty state without statistics', () => {
    const { wrapper } = mountSidebar(null)
    expect(wrapper.text()).toContain('请先在左侧添加待整理的文件夹')
    expect(charts).toHaveLength(0)
  })

  it('shows the five rows and draws, redraws and disposes the chart as the statistics change', async () => {
    const { wrapper, dirStats, layout } = mountSidebar(stats({ jpg: 10, '<b>x': 2 }))
    const values = wrapper.findAll('.stat-value').map((v) => v.text())
    expect(values).toEqual(['12', '3', '1.50 KB', 'a.jpg', '无'])
    expect(charts).toHaveLength(1)
    const first = charts[0].options[0]
    expect(first.replace).toBe(true)
    expect(first.opt.series[0].data).toEqual([{ name: 'JPG', value: 10 }, { name: '<B>X', value: 2 }])
    expect(first.opt.tooltip.formatter).toBe('{b}: {c} 个 ({d}%)')

    dirStats.value.file_types.png = 1
    await nextTick(); await nextTick()
    expect(charts[0].options).toHaveLength(2)
    expect(charts[0].options[1].opt.series[0].data).toHaveLength(3)

    document.documentElement.setAttribute('data-theme', 'light')
    await new Promise((r) => setTimeout(r, 0))
    expect(charts[0].options.at(-1).opt.series[0].itemStyle.borderColor).toBe('#FFFFFF')

    layout.value.rightBarWidth = 300
    await nextTick(); await nextTick()
    expect(charts[0].resized).toBe(1)

    dirStats.value = stats({})
    await nextTick(); await nextTick()
    expect(charts[0].disposed).toBe(true)
    expect(wrapper.find('.chart-box').exists()).toBe(false)
    expect(wrapper.findAll('.stat-row')).toHaveLength(5)

    dirStats.value = stats({ mp4: 1 })
    await nextTick(); await nextTick()
    expect(charts).toHaveLength(2)
    wrapper.unmount()
    expect(charts[1].disposed).toBe(true)
  })
})
