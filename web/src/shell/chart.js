// The file-type donut of the right sidebar. ECharts (imported part by part, echarts.js) is
// loaded when the first chart is made, not at start-up.
let loading = null
let echartsInit = null

function loadECharts() {
  loading ??= import('./echarts.js').then((m) => {
    echartsInit = m.init
    return m.init
  })
  return loading
}

// A chart on `el`. Until ECharts has loaded the calls made on it are kept and then replayed in
// order; a chart disposed before that is never made.
export function initChart(el) {
  if (echartsInit) return echartsInit(el)
  let real = null
  let disposed = false
  const pending = []
  const call = (name) => (...args) => {
    if (real) return real[name](...args)
    if (name === 'dispose') disposed = true
    else pending.push([name, args])
    return undefined
  }
  loadECharts().then((init) => {
    if (disposed) return
    real = init(el)
    for (const [name, args] of pending) real[name](...args)
  })
  return { setOption: call('setOption'), resize: call('resize'), dispose: call('dispose') }
}

export const chartColors = Object.freeze(['#3A86FF', '#10B981', '#F59E0B', '#EF4444', '#8B5CF6', '#EC4899', '#06B6D4', '#84CC16'])

// Slices of the statistics' file_types, in their order; [] when there are none.
export function chartData(stats) {
  const types = stats && stats.file_types && typeof stats.file_types === 'object' ? stats.file_types : {}
  return Object.entries(types).map(([ext, count]) => ({ name: String(ext).toUpperCase(), value: Number(count) || 0 }))
}

export function buildChartOption(data, { dark, tooltip }) {
  return {
    backgroundColor: 'transparent',
    color: chartColors,
    // kept inside the chart, which would otherwise give the sidebar a horizontal scroll bar
    tooltip: { trigger: 'item', formatter: tooltip, confine: true },
    legend: {
      orient: 'horizontal',
      left: 'center',
      bottom: 0,
      itemWidth: 12,
      itemHeight: 12,
      itemGap: 12,
      textStyle: { fontSize: 11, color: dark ? '#C8D0DC' : '#64748B' },
    },
    series: [{
      type: 'pie',
      radius: ['40%', '70%'],
      center: ['50%', '40%'],
      avoidLabelOverlap: false,
      itemStyle: { borderRadius: 4, borderColor: dark ? '#1F2023' : '#FFFFFF', borderWidth: 2 },
      label: { show: false },
      labelLine: { show: false },
      emphasis: { label: { show: true, fontSize: 12, fontWeight: 'bold', color: dark ? '#E0E6ED' : '#1E293B' } },
      data,
    }],
  }
}

export function isDarkTheme() {
  return document.documentElement.getAttribute('data-theme') !== 'light'
}
