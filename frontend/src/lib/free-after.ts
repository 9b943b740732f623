// How long a clean's items stay in the trash before Tidyhawk frees them: the
// settings file's free_trashed_after_days, as the page reads it.
import type { UserConfig } from './types'

/** Whole days (0: right after the clean), or never. */
export type FreeAfter = number | 'never'

/** What a settings file without the key means. */
export const defaultFreeAfterDays = 7

/** The most days the settings file takes (a hundred years). */
export const maxFreeAfterDays = 36500

/** Whether a value from the settings file is one the setting takes. */
export function isFreeAfter(value: unknown): value is FreeAfter {
  return value === 'never' || (Number.isSafeInteger(value) && (value as number) >= 0 && (value as number) <= maxFreeAfterDays)
}

/** The setting a configuration holds: absent (or not one the setting takes) is the default. */
export function freeAfterOf(config: Partial<UserConfig> | null | undefined): FreeAfter {
  const v = config?.free_trashed_after_days
  return isFreeAfter(v) ? v : defaultFreeAfterDays
}
