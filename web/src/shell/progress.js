// How the task pages show a progress percentage.

// One decimal and "%"; a missing or non-finite value shows as 0.
export function percentText(p) {
  const v = Number(p)
  return `${(Number.isFinite(v) ? v : 0).toFixed(1)}%`
}

// The bar's width, held within 0 to 100.
export function barPercent(p) {
  const v = Number(p)
  if (!Number.isFinite(v)) return 0
  return Math.min(100, Math.max(0, v))
}
