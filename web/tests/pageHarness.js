// Mounts one page the way the shell shows it: inside a keep-alive cache, with
// the shared state provided, and a switch to hide it and show it again.
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { vi } from 'vitest'
import { flush } from './fakeBridge.js'

const Elsewhere = defineComponent({ name: 'Elsewhere', render: () => h('div', { class: 'elsewhere' }) })

export function sharedState(overrides = {}) {
  return {
    layout: ref({}),
    activePanel: ref('home'),
    workDirs: ref([]),
    outputDir: ref(''),
    dirStats: ref(null),
    currentLogDate: ref(''),
    isProcessing: ref(false),
    ...overrides,
  }
}

export async function settle(n = 4) {
  for (let i = 0; i < n; i++) {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0)
    else await flush()
    await nextTick()
  }
}

const mounted = []

// Pages keep timers and subscriptions; each test ends them so nothing of one
// test talks to the next test's bridge.
export function unmountAll() {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
}

export async function mountPage(Page, state = sharedState()) {
  const shown = ref(true)
  const page = ref(null)
  const Host = defineComponent({
    setup() {
      return () => h(KeepAlive, null, [shown.value ? h(Page, { ref: page }) : h(Elsewhere)])
    },
  })
  const wrapper = mount(Host, { global: { plugins: [ElementPlus], provide: state }, attachTo: document.body })
  mounted.push(wrapper)
  await settle()
  return {
    wrapper,
    state,
    page,
    async hide() { shown.value = false; await settle() },
    async show() { shown.value = true; await settle() },
  }
}
