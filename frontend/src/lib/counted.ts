import { formatCount } from './format'
import type { PluralKey, TextValues } from './i18n'
import { useLocale } from './locale'

/** A count's text in the plural form the count takes, the count formatted. */
export function useCounted(): (key: PluralKey, count: number, values?: TextValues) => string {
  const { tn, locale } = useLocale()
  return (key, count, values) => tn(key, count, { count: formatCount(count, locale), ...values })
}
