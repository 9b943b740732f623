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

interface PageLocale {
  locale: Locale
  /** Texts by key; the key must be one of the tables'. */
  t: Translate
  /** Texts by a key built from data (rule, category, risk); unknown keys show as themselves. */
  tLoose: TranslateLoose
  /** Texts that name a count, in the plural form the count takes. */
  tn: TranslatePlural
}

function pageLocale(locale: Locale): PageLocale {
  return {
    locale,
    t: (key, values) => translate(locale, key, values),
    tLoose: (key, values) => translateLoose(locale, key, values),
    tn: (key, count, values) => translatePlural(locale, key, count, values),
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
