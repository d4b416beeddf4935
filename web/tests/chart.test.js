import { describe, expect, it, vi } from 'vitest'

// ECharts itself draws on a canvas the test document lacks; a recording stand-in takes its place.
const made = []
vi.mock('../src/shell/echarts.js', () => ({
  init: (el) => {
    const chart = { el, calls: [] }
    for (const name of ['setOption', 'resize', 'dispose']) chart[name] = (...args) => chart.calls.push([name, ...args])
    made.push(chart)
    return chart
  },
}))

const { initChart } = await import('../src/shell/chart.js')
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('chart loading', () => {
  it('keeps the calls made before the library has loaded and replays them in order', async () => {
    const disposedEarly = initChart('early')
    disposedEarly.setOption({ a: 0 }, true)
    disposedEarly.dispose()
    const chart = initChart('host')
    chart.setOption({ a: 1 }, true)
    chart.resize()
    chart.setOption({ a: 2 }, true)
    expect(made).toHaveLength(0)
    await settle()
    // the one disposed before the load is never made
    expect(made.map((c) => c.el)).toEqual(['host'])
    expect(made[0].calls).toEqual([['setOption', { a: 1 }, true], ['resize'], ['setOption', { a: 2 }, true]])
    chart.resize()
    chart.dispose()
    expect(made[0].calls.slice(-2)).toEqual([['resize'], ['dispose']])
    // once loaded, a new chart is the library's own at once
    const later = initChart('later')
    expect(made.at(-1)).toBe(later)
  })
})
