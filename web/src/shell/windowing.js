// Long result lists (thousands of duplicate groups, of low-quality hits) draw only the part
// near what their scroll container shows. Every item's place is known beforehand from fixed
// heights: `offsets` holds n + 1 running sums (offsets[0] = 0, offsets[n] = the whole height),
// and the list draws items start..end-1 at their offsets inside a box of the whole height.
import { computed, onActivated, onBeforeUnmount, onMounted, shallowRef, unref, watch } from 'vue'

// Where nothing can be measured (no layout, no scroll container), the list is drawn as if this
// much of it were in view.
export const FALLBACK_VIEW = Object.freeze({ height: 1600, width: 760 })

// Running sums of `heights` (each item's height with its gap below).
export function runningOffsets(heights) {
  const out = new Array(heights.length + 1)
  out[0] = 0
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + heights[i]
  return out
}

// The items whose boxes meet [top - overscan, bottom + overscan]: {start, end}, end exclusive.
export function visibleRange(offsets, top, bottom, overscan = 0) {
  const n = offsets.length - 1
  if (n <= 0) return { start: 0, end: 0 }
  const lo = top - overscan
  const hi = bottom + overscan
  // first item whose bottom lies below lo
  let a = 0
  let b = n
  while (a < b) {
    const m = (a + b) >> 1
    if (offsets[m + 1] > lo) b = m
    else a = m + 1
  }
  const start = a
  // first item whose top lies at or below hi
  a = start
  b = n
  while (a < b) {
    const m = (a + b) >> 1
    if (offsets[m] >= hi) b = m
    else a = m + 1
  }
  return { start, end: Math.max(start, a) }
}

// The column layout of a card grid: as many columns of at least `min` pixels as fit in `width`
// with `gap` between them, the columns sharing the rest.
export function gridColumns(width, min, gap) {
  const cols = Math.max(1, Math.floor((width + gap) / (min + gap)))
  return { cols, colWidth: Math.max(min, (width - gap * (cols - 1)) / cols) }
}

function scrollParent(el) {
  for (let p = el?.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p)
    if (/(auto|scroll)/.test(`${s.overflowY} ${s.overflow}`)) return p
  }
  return null
}

const nextFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16))
const cancelFrame = (id) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id))

// listEl: ref of the list's box; offsets: ref, computed or getter of the running sums (a getter
// may read the returned width). Answers the range to draw, the list's measured width, and `refresh`
// for a change above the list that moves it without a scroll.
export function useWindowedList(listEl, offsets, { overscan = 600 } = {}) {
  const view = shallowRef({ top: 0, height: FALLBACK_VIEW.height, width: FALLBACK_VIEW.width })
  let scroller = null
  let frame = null
  let observer = null
  const readOffsets = () => (typeof offsets === 'function' ? offsets() : unref(offsets))

  function measure() {
    frame = null
    const el = unref(listEl)
    if (!el) return
    if (!scroller || !scroller.contains(el)) {
      scroller?.removeEventListener('scroll', refresh)
      scroller = scrollParent(el)
      scroller?.addEventListener('scroll', refresh, { passive: true })
      if (scroller && observer) observer.observe(scroller)
    }
    const width = el.clientWidth || FALLBACK_VIEW.width
    if (!scroller || scroller.clientHeight === 0) {
      view.value = { top: 0, height: FALLBACK_VIEW.height, width }
      return
    }
    const top = scroller.getBoundingClientRect().top - el.getBoundingClientRect().top
    const next = { top, height: scroller.clientHeight, width }
    const cur = view.value
    if (cur.top !== next.top || cur.height !== next.height || cur.width !== next.width) view.value = next
  }

  function refresh() {
    if (frame === null) frame = nextFrame(measure)
  }

  onMounted(() => {
    if (typeof ResizeObserver === 'function') {
      observer = new ResizeObserver(refresh)
      if (unref(listEl)) observer.observe(unref(listEl))
    }
    // a getter may name what its component declares after this call: read it from now on only
    watch(readOffsets, refresh)
    measure()
  })
  onActivated(refresh)
  watch(() => unref(listEl), (el) => {
    if (el && observer) observer.observe(el)
    refresh()
  })
  onBeforeUnmount(() => {
    if (frame !== null) cancelFrame(frame)
    frame = null
    scroller?.removeEventListener('scroll', refresh)
    observer?.disconnect()
  })

  const range = computed(() => {
    const v = view.value
    return visibleRange(readOffsets(), v.top, v.top + v.height, overscan)
  })
  return { range, width: computed(() => view.value.width), refresh }
}
