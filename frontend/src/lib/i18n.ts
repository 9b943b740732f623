import { en, ro, type TextTable } from './texts'

export type Locale = 'en' | 'ro'

const tables: Record<Locale, TextTable> = { en, ro }

export type TextValues = Record<string, string | number>

/** Picks the page language from a browser language tag (navigator.language). */
export function detectLocale(tag: string | null | undefined = navigatorLanguage()): Locale {
  return (tag ?? '').toLowerCase().startsWith('ro') ? 'ro' : 'en'
}

function navigatorLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language
}

/**
 * Looks a key up in the locale's table, then in English, then gives the key
 * itself. Each value fills the first occurrence of its placeholder only.
 */
export function translate(locale: Locale, key: string, values?: TextValues): string {
  let text = tables[locale][key] ?? en[key] ?? key
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      // A function replacer keeps "$&" and friends in values literal.
      text = text.replace(`{${name}}`, () => String(value))
    }
  }
  return text
}

export type Translate = (key: string, values?: TextValues) => string
