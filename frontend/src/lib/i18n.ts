import { en, ro, type TextKey, type TextTable } from './texts'

export type { TextKey } from './texts'

export type Locale = 'en' | 'ro'

const tables: Record<Locale, TextTable> = { en, ro }

export type TextValues = Record<string, string | number>

/** Picks the page language from a browser language tag (navigator.language). */
export function detectLocale(tag: string | null | undefined = navigatorLanguage()): Locale {
  return (tag ?? '').toLowerCase().startsWith('ro') ? 'ro' : 'en'
}

/**
 * The page language for the settings' language: "en" and "ro" as they are,
 * anything else (the default "system", or no setting yet) as the system's.
 */
export function localeFor(language: string | null | undefined, system: Locale): Locale {
  return language === 'en' || language === 'ro' ? language : system
}

function navigatorLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language
}

/** Whether a key built at run time (from a rule id, a category, a risk) has a text. */
export function isTextKey(key: string): key is TextKey {
  return Object.hasOwn(en, key)
}

/**
 * The locale's text for a key. Each value fills the first occurrence of its
 * placeholder only.
 */
export function translate(locale: Locale, key: TextKey, values?: TextValues): string {
  // The fallback only matters to callers that cast their way past the key type.
  return fill(tables[locale][key] ?? key, values)
}

/**
 * Like translate, for a key made from data the services send (rule ids,
 * category names, risk levels): a key without a text gives the key itself.
 */
export function translateLoose(locale: Locale, key: string, values?: TextValues): string {
  return isTextKey(key) ? translate(locale, key, values) : fill(key, values)
}

/** A plural form of the text tables, named as Intl.PluralRules names it. */
export type PluralForm = 'one' | 'few' | 'other'

/** Prefixes P whose texts P.one, P.few and P.other all exist: texts that name a count. */
export type PluralKey = {
  [K in TextKey]: K extends `${infer P}.other` ? (`${P}.one` | `${P}.few` extends TextKey ? P : never) : never
}[TextKey]

const pluralRules = new Map<Locale, Intl.PluralRules>()

/** The plural form a count takes in the locale; forms the tables do not hold fall back to "other". */
export function pluralForm(locale: Locale, count: number): PluralForm {
  let rules = pluralRules.get(locale)
  if (!rules) {
    rules = new Intl.PluralRules(locale)
    pluralRules.set(locale, rules)
  }
  const form = rules.select(count)
  return form === 'one' || form === 'few' ? form : 'other'
}

/**
 * The locale's text for a count: the plural form of key that count takes.
 * The count itself fills {count} only if values does not (so a caller can
 * pass it formatted).
 */
export function translatePlural(locale: Locale, key: PluralKey, count: number, values?: TextValues): string {
  return translate(locale, `${key}.${pluralForm(locale, count)}`, { count, ...values })
}

function fill(text: string, values: TextValues | undefined): string {
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      // A function replacer keeps "$&" and friends in values literal.
      text = text.replace(`{${name}}`, () => String(value))
    }
  }
  return text
}

/** Looks up a key of the text tables; a key that is not one does not compile. */
export type Translate = (key: TextKey, values?: TextValues) => string
/** Looks up a key built at run time; unknown keys show as themselves. */
export type TranslateLoose = (key: string, values?: TextValues) => string
/** Looks up the plural form of a text for a count. */
export type TranslatePlural = (key: PluralKey, count: number, values?: TextValues) => string
