// The settings screen's form, apart from React: the settings as the page edits
// them (numbers as typed), the checks made before sending, the object sent to
// SaveConfig and which field a refusal from the C++ side is about.
import { freeAfterOf } from '@/lib/free-after'
import type { LanguageSetting, UserConfig } from '@/lib/types'

/** The largest age filter the settings file takes (a hundred years). */
export const maxAgeDays = 36500

export interface Draft {
  /** Rule ids left out of scans, in the file's order, new ones after. */
  disabled: string[]
  /** Ask before cleaning (the file's skip_confirm, turned round). */
  confirm: boolean
  retention: string
  parallel: string
  exclusions: string[]
  /** Rule id -> days as typed; empty text removes the filter. */
  ages: Record<string, string>
  language: LanguageSetting
  /** Days before a clean's items are freed from the trash ("0": right after it), or "never". */
  freeAfter: string
}

/** The file's defaults, for a file that cannot be read. */
export const defaultConfig: UserConfig = {
  disabled_rules: [],
  skip_confirm: false,
  log_retention_days: 30,
  max_scan_parallel: 0,
}

export function draftOf(config: UserConfig): Draft {
  const ages: Record<string, string> = {}
  for (const [id, days] of Object.entries(config.min_age_days ?? {})) ages[id] = String(days)
  const l = config.language
  return {
    disabled: [...(config.disabled_rules ?? [])],
    confirm: config.skip_confirm !== true,
    retention: String(config.log_retention_days ?? 30),
    parallel: String(config.max_scan_parallel ?? 0),
    exclusions: [...(config.exclusions ?? [])],
    ages,
    language: l === 'en' || l === 'ro' ? l : 'system',
    freeAfter: String(freeAfterOf(config)),
  }
}

/** A field of the form, as errors are placed: one per setting, one per rule's age. */
export type Field =
  | 'disabled'
  | 'confirm'
  | 'retention'
  | 'parallel'
  | 'exclusions'
  | 'language'
  | 'freeAfter'
  | 'ages'
  | `age:${string}`
  /** A refusal that names no field. */
  | 'form'

export type FieldError = { kind: 'whole'; min: number } | { kind: 'age' } | { kind: 'refused'; reason: string }

export type FieldErrors = Partial<Record<Field, FieldError>>

/** A whole number written in digits only (spaces around allowed), or null. */
export function wholeNumber(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null
  const n = Number(text)
  return Number.isSafeInteger(n) ? n : null
}

/** What the page can tell without asking: numbers that are not whole or out of range. */
export function checkDraft(d: Draft): FieldErrors {
  const errors: FieldErrors = {}
  const retention = wholeNumber(d.retention)
  if (retention === null || retention < 1) errors.retention = { kind: 'whole', min: 1 }
  if (wholeNumber(d.parallel) === null) errors.parallel = { kind: 'whole', min: 0 }
  for (const [id, text] of Object.entries(d.ages)) {
    if (text.trim() === '') continue
    const days = wholeNumber(text)
    if (days === null || days > maxAgeDays) errors[`age:${id}`] = { kind: 'age' }
  }
  return errors
}

/**
 * The object to save: base (the file as last read) with the edited keys
 * replaced; keys the form does not know are kept as they were. Only for a
 * draft that checkDraft passes.
 */
export function configOf(base: UserConfig, d: Draft): UserConfig {
  const min_age_days: Record<string, number> = {}
  for (const [id, text] of Object.entries(d.ages)) {
    if (text.trim() !== '') min_age_days[id] = wholeNumber(text) ?? 0
  }
  // A file without the key keeps going by the default, unless another value is chosen.
  const freeAfter = d.freeAfter === 'never' ? 'never' : (wholeNumber(d.freeAfter) ?? freeAfterOf(base))
  const keepAbsent = base.free_trashed_after_days === undefined && freeAfter === freeAfterOf(base)
  return {
    ...base,
    ...(keepAbsent ? {} : { free_trashed_after_days: freeAfter }),
    disabled_rules: [...d.disabled],
    skip_confirm: !d.confirm,
    log_retention_days: wholeNumber(d.retention) ?? 30,
    max_scan_parallel: wholeNumber(d.parallel) ?? 0,
    exclusions: [...d.exclusions],
    min_age_days,
    language: d.language,
  }
}

// The file's key for each field, as the C++ side's reasons name them.
const keyFields: [RegExp, Field][] = [
  [/\bdisabled_rules\b/, 'disabled'],
  [/\bskip_confirm\b/, 'confirm'],
  [/\blog_retention_days\b/, 'retention'],
  [/\bmax_scan_parallel\b/, 'parallel'],
  [/\bexclusions?\b/, 'exclusions'],
  [/\blanguage\b/, 'language'],
  [/\bfree_trashed_after_days\b/, 'freeAfter'],
]

/**
 * The field a reason from SaveConfig is about: the setting it names, and for
 * an age filter the rule it names ("min_age_days.trash", 'for rule "trash"')
 * when the form shows that rule; 'form' when it names none.
 */
export function fieldOfReason(reason: string, ruleIds: readonly string[]): Field {
  if (/\bmin_age_days\b/.test(reason)) {
    for (const id of ruleIds) {
      if (reason.includes(`min_age_days.${id}`) || reason.includes(`rule "${id}"`)) return `age:${id}`
    }
    return 'ages'
  }
  for (const [pattern, field] of keyFields) if (pattern.test(reason)) return field
  return 'form'
}

/** The exclusion a reason names ('exclusion "PATTERN": ...'), if it is one of the list. */
export function exclusionOfReason(reason: string, exclusions: readonly string[]): string | null {
  // The longest match first, so that "~/a" does not claim a reason about "~/a/b".
  const byLength = [...exclusions].sort((a, b) => b.length - a.length)
  return byLength.find((p) => reason.includes(`"${p}"`)) ?? null
}

/**
 * to with one field taken from from: what saving that field alone sends
 * (the other fields stay as to has them, the file as last saved).
 */
export function applyField(field: Field, from: Draft, to: Draft): Draft {
  if (field.startsWith('age:')) {
    const id = field.slice(4)
    const ages = { ...to.ages }
    const text = from.ages[id]
    if (text === undefined || text.trim() === '') delete ages[id]
    else ages[id] = text
    return { ...to, ages }
  }
  switch (field) {
    case 'disabled':
      return { ...to, disabled: [...from.disabled] }
    case 'exclusions':
      return { ...to, exclusions: [...from.exclusions] }
    case 'ages':
      return { ...to, ages: { ...from.ages } }
    case 'confirm':
    case 'retention':
    case 'parallel':
    case 'language':
    case 'freeAfter':
      return { ...to, [field]: from[field] }
    default:
      return to
  }
}

/** What the page's own checks say of one field of a draft; undefined when it passes. */
export function checkField(d: Draft, field: Field): FieldError | undefined {
  return checkDraft(d)[field]
}
