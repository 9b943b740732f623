import { createContext, useContext, useMemo, type ReactNode } from 'react'
import { translate, type Locale, type Translate } from './i18n'

interface PageLocale {
  locale: Locale
  t: Translate
}

const LocaleContext = createContext<PageLocale>({
  locale: 'en',
  t: (key, values) => translate('en', key, values),
})

/** Fixes the page language for everything below it. */
export function LocaleProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const value = useMemo<PageLocale>(
    () => ({ locale, t: (key, values) => translate(locale, key, values) }),
    [locale],
  )
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>
}

export function useLocale(): PageLocale {
  return useContext(LocaleContext)
}
