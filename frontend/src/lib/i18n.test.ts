import { describe, expect, it } from 'vitest'
import { detectLocale, isTextKey, translate, translateLoose, type TextKey, type Translate } from './i18n'
import { en, ro, type TextTable } from './texts'

const placeholders = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort()

describe('text tables', () => {
  it('hold the same 198 keys with the same placeholders', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ro).sort())
    expect(Object.keys(en)).toHaveLength(198)
    for (const key of Object.keys(en) as TextKey[]) {
      expect(placeholders(ro[key]!), key).toEqual(placeholders(en[key]!))
      expect(en[key], key).not.toBe('')
      expect(ro[key], key).not.toBe('')
    }
  })

  it('use no character outside ASCII but the em dash, and in Romanian its letters with comma below', () => {
    expect(Object.values(en).join('').replace(/[\x20-\x7e—]/g, '')).toBe('')
    // ș and ț with the comma below, never the Turkish cedilla forms ş and ţ.
    expect(Object.values(ro).join('').replace(/[\x20-\x7e—ăâîșțĂÂÎȘȚ]/g, '')).toBe('')
  })
})

describe('detectLocale', () => {
  it.each([
    ['ro', 'ro'],
    ['ro-RO', 'ro'],
    ['RO-md', 'ro'],
    ['en-US', 'en'],
    ['de-DE', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ] as const)('%s gives %s', (tag, want) => {
    expect(detectLocale(tag ?? null)).toBe(want)
  })
})

describe('translate', () => {
  it('looks up the locale, then English, then gives the key', () => {
    expect(translate('ro', 'scan.error.title')).toBe('Scanarea A Esuat')
    expect(translate('en', 'scan.error.title')).toBe('Scan Failed')
    expect(translateLoose('ro', 'rule.unknown_rule.name')).toBe('rule.unknown_rule.name')
    expect(translateLoose('en', 'category.other')).toBe('category.other')
  })

  it('takes keys built from data only through the loose lookup', () => {
    expect(translateLoose('ro', `rule.${'npm_cache'}.name`)).toBe('Cache npm')
    expect(translateLoose('en', `risk.${'advanced'}`)).toBe('Advanced')
    expect(translateLoose('en', 'category.{count}', { count: 2 })).toBe('category.2')
    expect.soft([isTextKey('home.title'), isTextKey('home'), isTextKey('toString'), isTextKey('')]).toEqual([
      true,
      false,
      false,
      false,
    ])
  })

  it('fills each placeholder once, in the order given, and leaves unknown ones', () => {
    expect(translate('en', 'clean.progress.files', { done: 3, total: 10 })).toBe('3 / 10 files')
    expect(translate('en', 'clean.progress.files', { done: 3 })).toBe('3 / {total} files')
    expect(translate('en', 'scan.progress.checking', { rule: '' })).toBe('Checking: ')
    expect(translate('en', 'scan.progress.checking', { rule: '$& {rule}' })).toBe('Checking: $& {rule}')
    expect(translate('en', 'clean.button', { count: 1 })).toBe('Clean 1 Items')
  })
})

// Checked by tsc (npx tsc --noEmit), not by the test run: every line marked
// below as expected to fail must fail to compile, or the marker is an error.
describe('text key types', () => {
  it('refuse a key that is not in the tables', () => {
    const t: Translate = (key, values) => translate('en', key, values)
    // @ts-expect-error 'typo' is not a text key
    expect(t('typo')).toBe('typo')
    // @ts-expect-error neither is a key built from a rule id
    expect(translate('en', `rule.${'npm_cache' as string}.name`)).toBe('npm Cache')
    expect(t('scan.button')).toBe('Scan My System')
  })

  it('refuse a table with a key missing or one too many', () => {
    const { 'home.title': _dropped, ...missing } = ro
    // @ts-expect-error a table without "home.title"
    const short: TextTable = missing
    // @ts-expect-error a table with a key English does not have
    const long: TextTable = { ...ro, 'home.typo': 'Greseala' }
    const keys = Object.keys(en).length
    expect([Object.keys(short).length, Object.keys(long).length]).toEqual([keys - 1, keys + 1])
  })
})
