import { createContext, useContext, useMemo, type ReactNode } from 'react'
import {
  translate,
  translateLoose,
  translatePlural,
  type Locale,
  type Translate,
  type TranslateLoose,
  type TranslatePlural,
} from './i18n'
import { dayAndTime, formatBytes, readableTime } from './format'

interface PageLocale {
  locale: Locale
  /** Texts by key; the key must be one of the tables'. */
  t: Translate
  /** Texts by a key built from data (rule, category, risk); unknown keys show as themselves. */
  tLoose: TranslateLoose
  /** Texts that name a count, in the plural form the count takes. */
  tn: TranslatePlural
  /** A byte count with the page language's decimal mark. */
  bytes: (n: number) => string
  /** A moment as people say it: "Today 15:35", "Yesterday 09:10", "14 Dec 2026, 15:35". */
  when: (iso: string) => string
}

function pageLocale(locale: Locale): PageLocale {
  return {
    locale,
    t: (key, values) => translate(locale, key, values),
    tLoose: (key, values) => translateLoose(locale, key, values),
    tn: (key, count, values) => translatePlural(locale, key, count, values),
    bytes: (n) => formatBytes(n, locale),
    when: (iso) => {
      const at = dayAndTime(iso, locale)
      if (!at) return readableTime(iso)
      if (at.day === 'today') return translate(locale, 'time.today', { time: at.time })
      if (at.day === 'yesterday') return translate(locale, 'time.yesterday', { time: at.time })
      return translate(locale, 'time.date', { date: at.date, time: at.time })
    },
  }
}

const LocaleContext = createContext<PageLocale>(pageLocale('en'))

/** Fixes the page language for everything below it. */
export function LocaleProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const value = useMemo(() => pageLocale(locale), [locale])
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>
}

export function useLocale(): PageLocale {
  return useContext(LocaleContext)
}
