// What the window benchmarks share.

// The middle value of `xs` (the upper one of the two middle values for an even count).
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
