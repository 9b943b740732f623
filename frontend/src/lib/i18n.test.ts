import { describe, expect, it } from 'vitest'
import { detectLocale, translate } from './i18n'
import { en, ro } from './texts'

const placeholders = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort()

describe('text tables', () => {
  it('hold the same 136 keys with the same placeholders', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ro).sort())
    expect(Object.keys(en)).toHaveLength(136)
    for (const key of Object.keys(en)) {
      expect(placeholders(ro[key]!), key).toEqual(placeholders(en[key]!))
      expect(en[key], key).not.toBe('')
      expect(ro[key], key).not.toBe('')
    }
  })

  it('use no character outside ASCII but the em dash', () => {
    const all = [...Object.values(en), ...Object.values(ro)].join('')
    expect(all.replace(/[\x20-\x7e—]/g, '')).toBe('')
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
    expect(translate('ro', 'rule.unknown_rule.name')).toBe('rule.unknown_rule.name')
    expect(translate('en', 'category.other')).toBe('category.other')
  })

  it('fills each placeholder once, in the order given, and leaves unknown ones', () => {
    expect(translate('en', 'clean.progress.files', { done: 3, total: 10 })).toBe('3 / 10 files')
    expect(translate('en', 'clean.progress.files', { done: 3 })).toBe('3 / {total} files')
    expect(translate('en', 'scan.progress.checking', { rule: '' })).toBe('Checking: ')
    expect(translate('en', 'scan.progress.checking', { rule: '$& {rule}' })).toBe('Checking: $& {rule}')
    expect(translate('en', 'clean.button', { count: 1 })).toBe('Clean 1 Items')
  })
})
