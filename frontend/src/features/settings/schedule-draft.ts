// The schedule's form: what the user set, checked before ScheduleService.Enable.
import type { ScheduleEvery, ScheduleRequest, ScheduleStatus } from '@/lib/types'

export interface ScheduleDraft {
  on: boolean
  /** 'none': only when space runs low. */
  every: ScheduleEvery | 'none'
  /** The low-space threshold as typed; empty: off. */
  percent: string
}

export type ScheduleField = 'every' | 'percent' | 'form'

export type ScheduleError = { kind: 'percent' } | { kind: 'none' } | { kind: 'refused'; reason: string }

export type ScheduleErrors = Partial<Record<ScheduleField, ScheduleError>>

export function scheduleDraftOf(s: ScheduleStatus): ScheduleDraft {
  return {
    on: s.enabled,
    // A schedule not set yet offers once a week.
    every: s.enabled ? (s.every ?? 'none') : (s.every ?? 'week'),
    percent: s.freeBelowPercent === null ? '' : String(s.freeBelowPercent),
  }
}

/** The threshold: null when empty, a number when a whole 1 to 99, undefined otherwise. */
function percentOf(text: string): number | null | undefined {
  if (text.trim() === '') return null
  if (!/^\s*\d+\s*$/.test(text)) return undefined
  const n = Number(text)
  return n >= 1 && n <= 99 ? n : undefined
}

/** What the page can tell without asking; nothing to check when the schedule is off. */
export function checkSchedule(d: ScheduleDraft): ScheduleErrors {
  if (!d.on) return {}
  const percent = percentOf(d.percent)
  if (percent === undefined) return { percent: { kind: 'percent' } }
  if (d.every === 'none' && percent === null) return { every: { kind: 'none' } }
  return {}
}

/** The request for a draft checkSchedule passes; the rules stay as they were set. */
export function scheduleRequestOf(d: ScheduleDraft, rules: readonly string[]): ScheduleRequest {
  return {
    every: d.every === 'none' ? null : d.every,
    freeBelowPercent: percentOf(d.percent) ?? null,
    rules: [...rules],
  }
}

/** The field a refusal names: "freeBelowPercent", "every"; anything else (as "rules") is the whole section's. */
export function scheduleFieldOfReason(reason: string): ScheduleField {
  if (/\bfreeBelowPercent\b/.test(reason)) return 'percent'
  if (/\bevery\b/.test(reason)) return 'every'
  return 'form'
}
