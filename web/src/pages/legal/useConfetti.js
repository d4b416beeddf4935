// A short confetti celebration on the first display of an information page.
import confetti from 'canvas-confetti'
import { onMounted, onUnmounted } from 'vue'

export const CONFETTI_COLORS = Object.freeze(['#f8a5c2', '#fbc2eb', '#a6c1ee', '#ffd3b6', '#ffffff'])
export const CONFETTI_DURATION_MS = 3500
export const CONFETTI_INTERVAL_MS = 180
const PARTICLES = 18
const SPREAD = 70

// The library's default instance draws from a worker built from a blob: URL,
// which the window's content-security policy refuses, so nothing would show.
// This instance draws on the page's own thread, on the library's full-window canvas.
let instance = null
export function confettiCannon() {
  if (instance === null) instance = confetti.create(null, { useWorker: false, resize: true })
  return instance
}

function volleyOptions() {
  const common = { particleCount: PARTICLES, spread: SPREAD, colors: [...CONFETTI_COLORS] }
  return [
    { ...common, angle: 60, origin: { x: 0, y: 0.7 } },
    { ...common, angle: 120, origin: { x: 1, y: 0.7 } },
  ]
}

export function useConfetti() {
  let timer = null

  // Kept-alive pages mount once, so showing the page again does not replay it.
  onMounted(() => {
    const fire = confettiCannon()
    const end = Date.now() + CONFETTI_DURATION_MS
    const volley = () => {
      timer = null
      for (const options of volleyOptions()) fire(options)
      if (Date.now() < end) timer = setTimeout(volley, CONFETTI_INTERVAL_MS)
    }
    volley()
  })

  onUnmounted(() => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    confettiCannon().reset()
  })
}
