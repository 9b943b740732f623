const units = ['B', 'KB', 'MB', 'GB', 'TB'] as const

/** Rounds to one decimal, halves upwards, so 1.25 gives "1.3". */
export function oneDecimal(x: number): string {
  return (Math.round(x * 10) / 10).toFixed(1)
}

/**
 * A byte count with a unit. The unit comes from the count itself before
 * rounding, so 1024*1024-1 stays "1024.0 KB". Counts past the terabytes keep
 * the TB unit.
 */
export function formatBytes(n: number): string {
  if (!(n > 0)) return '0 B'
  // Integer steps rather than log(n)/log(1024): the float quotient can land a
  // hair below a whole number for exact powers of 1024.
  let e = 0
  let scale = 1
  while (e < units.length - 1 && n >= scale * 1024) {
    scale *= 1024
    e++
  }
  const number = e === 0 ? String(Math.round(n)) : oneDecimal(n / scale)
  return `${number} ${units[e]}`
}

const countFormats = new Map<string | undefined, Intl.NumberFormat>()

/**
 * A count with the digit grouping of the page language ("4,677" in English,
 * "4.677" in Romanian); without one, of the browser's own number format.
 */
export function formatCount(n: number, locale?: string): string {
  let format = countFormats.get(locale)
  if (!format) {
    format = new Intl.NumberFormat(locale)
    countFormats.set(locale, format)
  }
  return format.format(n)
}

/** A duration in seconds with one decimal, e.g. "2.5". */
export function formatDuration(seconds: number): string {
  return oneDecimal(seconds)
}

/** "2025-03-14T09:30:15+02:00" -> "2025-03-14 09:30:15", as the log has it. */
export function readableTime(t: string): string {
  return t.length >= 19 && t[10] === 'T' ? `${t.slice(0, 10)} ${t.slice(11, 19)}` : t
}
