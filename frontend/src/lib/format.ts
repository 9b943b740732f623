const units = ['B', 'KB', 'MB', 'GB', 'TB'] as const

/** Rounds to one decimal, halves upwards, so 1.25 gives "1.3". */
export function oneDecimal(x: number): string {
  return (Math.round(x * 10) / 10).toFixed(1)
}

const decimalMarks = new Map<string, string>()

/** The decimal mark of a language: "." in English, "," in Romanian. */
export function decimalMark(locale?: string): string {
  if (!locale) return '.'
  let mark = decimalMarks.get(locale)
  if (mark === undefined) {
    mark = new Intl.NumberFormat(locale).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.'
    decimalMarks.set(locale, mark)
  }
  return mark
}

/**
 * A byte count with a unit. The unit comes from the count itself before
 * rounding, so 1024*1024-1 stays "1024.0 KB". Counts past the terabytes keep
 * the TB unit. With a page language, its decimal mark ("1,2 GB" in
 * Romanian); without one, a point.
 */
export function formatBytes(n: number, locale?: string): string {
  if (!(n > 0)) return '0 B'
  // Integer steps rather than log(n)/log(1024): the float quotient can land a
  // hair below a whole number for exact powers of 1024.
  let e = 0
  let scale = 1
  while (e < units.length - 1 && n >= scale * 1024) {
    scale *= 1024
    e++
  }
  const number = e === 0 ? String(Math.round(n)) : oneDecimal(n / scale).replace('.', decimalMark(locale))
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

/** A duration in seconds with one decimal, e.g. "2.5" ("2,5" in Romanian). */
export function formatDuration(seconds: number, locale?: string): string {
  return oneDecimal(seconds).replace('.', decimalMark(locale))
}

/** "2025-03-14T09:30:15+02:00" -> "2025-03-14 09:30:15", as the log has it. */
export function readableTime(t: string): string {
  return t.length >= 19 && t[10] === 'T' ? `${t.slice(0, 10)} ${t.slice(11, 19)}` : t
}

/** Whether two times fall on the same day of this machine's calendar. */
function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

/**
 * A moment as people say it, in this machine's time zone: its day ("today",
 * "yesterday", else the date in the page language) and its time of day.
 * Null for a text that is no time.
 */
export function dayAndTime(
  iso: string,
  locale: string,
  now: Date = new Date(),
): { day: 'today' | 'yesterday' | 'date'; date: string; time: string } | null {
  const at = new Date(iso)
  if (!iso || Number.isNaN(at.getTime())) return null
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(at)
  const date = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }).format(at)
  const yesterday = new Date(now)
  yesterday.setDate(now.getDate() - 1)
  const day = sameDay(at, now) ? 'today' : sameDay(at, yesterday) ? 'yesterday' : 'date'
  return { day, date, time }
}
