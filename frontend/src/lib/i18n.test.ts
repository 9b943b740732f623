import { describe, expect, it } from 'vitest'
import {
  detectLocale,
  isTextKey,
  translate,
  translateLoose,
  translatePlural,
  type Locale,
  type TextKey,
  type Translate,
} from './i18n'
import { en, ro, type TextTable } from './texts'

const placeholders = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort()

describe('text tables', () => {
  it('hold the same 616 keys with the same placeholders', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ro).sort())
    expect(Object.keys(en)).toHaveLength(616)
    for (const key of Object.keys(en) as TextKey[]) {
      expect(placeholders(ro[key]!), key).toEqual(placeholders(en[key]!))
      expect(en[key], key).not.toBe('')
      expect(ro[key], key).not.toBe('')
    }
  })

  it('use no character outside ASCII but the em dash, in the voice of the first texts', () => {
    expect(Object.values(en).join('').replace(/[\x20-\x7e—]/g, '')).toBe('')
    expect(Object.values(ro).join('').replace(/[\x20-\x7e—]/g, '')).toBe('')
  })

  it('hold every plural form of a text that names a count', () => {
    const prefixes = new Set(
      Object.keys(en).flatMap((k) => (/\.(one|few|other)$/.test(k) ? [k.replace(/\.[a-z]+$/, '')] : [])),
    )
    expect(prefixes.size).toBeGreaterThan(0)
    for (const p of prefixes) {
      expect(['one', 'few', 'other'].filter((f) => !isTextKey(`${p}.${f}`)), p).toEqual([])
    }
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
    expect(translate('en', 'clean.progress.files.other', { done: 3, total: 10 })).toBe('3 / 10 files')
    expect(translate('en', 'clean.progress.files.other', { done: 3 })).toBe('3 / {total} files')
    expect(translate('en', 'scan.progress.checking', { rule: '' })).toBe('Checking: ')
    expect(translate('en', 'scan.progress.checking', { rule: '$& {rule}' })).toBe('Checking: $& {rule}')
    expect(translate('en', 'clean.button.other', { count: 2 })).toBe('Clean 2 Items')
  })
})

describe('translatePlural', () => {
  it.each<[Locale, number, string]>([
    ['en', 1, '1 file (2 B) cannot go to the Trash'],
    ['en', 0, '0 files (2 B) cannot go to the Trash'],
    ['en', 2, '2 files (2 B) cannot go to the Trash'],
    ['en', 21, '21 files (2 B) cannot go to the Trash'],
    ['ro', 1, '1 fisier (2 B) nu poate ajunge in Cos'],
    ['ro', 0, '0 fisiere (2 B) nu pot ajunge in Cos'],
    ['ro', 19, '19 fisiere (2 B) nu pot ajunge in Cos'],
    ['ro', 20, '20 de fisiere (2 B) nu pot ajunge in Cos'],
    ['ro', 101, '101 fisiere (2 B) nu pot ajunge in Cos'],
    ['ro', 1000, '1000 de fisiere (2 B) nu pot ajunge in Cos'],
  ])('%s %i', (locale, count, want) => {
    expect(translatePlural(locale, 'results.noTrash.count', count, { size: '2 B' })).toBe(want)
  })

  // Counts that can be 1 on the page: the button, the progress, the badges.
  it.each<[Locale, Parameters<typeof translatePlural>[1], number, Record<string, string>, string]>([
    ['en', 'clean.button', 1, {}, 'Clean 1 Item'],
    ['en', 'clean.button', 2, {}, 'Clean 2 Items'],
    ['ro', 'clean.button', 1, {}, 'Curata 1 Element'],
    ['ro', 'clean.button', 3, {}, 'Curata 3 Elemente'],
    ['ro', 'clean.button', 20, {}, 'Curata 20 de Elemente'],
    ['en', 'clean.progress.files', 1, { done: '0', total: '1' }, '0 / 1 file'],
    ['en', 'clean.progress.files', 15450, { done: '4,677', total: '15,450' }, '4,677 / 15,450 files'],
    ['ro', 'clean.progress.files', 15450, { done: '4.677', total: '15.450' }, '4.677 / 15.450 de fisiere'],
    ['en', 'scan.progress.filesFound', 1, {}, '1 file found'],
    ['ro', 'scan.progress.filesFound', 2, {}, '2 fisiere gasite'],
    ['en', 'category.filesCount', 1, {}, '1 file'],
    ['ro', 'category.filesCount', 1, {}, '1 fisier'],
  ])('%s %s %i', (locale, key, count, values, want) => {
    expect(translatePlural(locale, key, count, values)).toBe(want)
  })

  // The clean's summary and the dialog's note for counts at each edge of the
  // plural forms: 1 (one), 2 and 19 (Romanian few), 20 and 1000 (other).
  const counts = [1, 2, 19, 20, 1000] as const
  it.each<[Locale, Parameters<typeof translatePlural>[1], Record<string, string>, string[]]>([
    ['en', 'clean.complete.summary', { size: '1 MB', duration: '0.5' }, [
      'Cleaned up 1 MB across 1 file in 0.5s.',
      'Cleaned up 1 MB across 2 files in 0.5s.',
      'Cleaned up 1 MB across 19 files in 0.5s.',
      'Cleaned up 1 MB across 20 files in 0.5s.',
      'Cleaned up 1 MB across 1000 files in 0.5s.',
    ]],
    ['ro', 'clean.complete.summary', { size: '1 MB', duration: '0.5' }, [
      'S-au curatat 1 MB din 1 fisier in 0.5s.',
      'S-au curatat 1 MB din 2 fisiere in 0.5s.',
      'S-au curatat 1 MB din 19 fisiere in 0.5s.',
      'S-au curatat 1 MB din 20 de fisiere in 0.5s.',
      'S-au curatat 1 MB din 1000 de fisiere in 0.5s.',
    ]],
    ['en', 'clean.complete.errors', {}, [
      "1 file couldn't be removed. The session log names it with its cause.",
      "2 files couldn't be removed. The session log names each one with its cause.",
      "19 files couldn't be removed. The session log names each one with its cause.",
      "20 files couldn't be removed. The session log names each one with its cause.",
      "1000 files couldn't be removed. The session log names each one with its cause.",
    ]],
    ['ro', 'clean.complete.errors', {}, [
      '1 fisier nu a putut fi sters. Jurnalul sesiunii il numeste cu motivul.',
      '2 fisiere nu au putut fi sterse. Jurnalul sesiunii numeste fiecare fisier si motivul.',
      '19 fisiere nu au putut fi sterse. Jurnalul sesiunii numeste fiecare fisier si motivul.',
      '20 de fisiere nu au putut fi sterse. Jurnalul sesiunii numeste fiecare fisier si motivul.',
      '1000 de fisiere nu au putut fi sterse. Jurnalul sesiunii numeste fiecare fisier si motivul.',
    ]],
    ['en', 'clean.complete.trashed', { size: '2 B' }, [
      'Moved to the Trash: 1 file (2 B).',
      'Moved to the Trash: 2 files (2 B).',
      'Moved to the Trash: 19 files (2 B).',
      'Moved to the Trash: 20 files (2 B).',
      'Moved to the Trash: 1000 files (2 B).',
    ]],
    ['ro', 'clean.complete.trashed', { size: '2 B' }, [
      'Mutat in Cos: 1 fisier (2 B).',
      'Mutate in Cos: 2 fisiere (2 B).',
      'Mutate in Cos: 19 fisiere (2 B).',
      'Mutate in Cos: 20 de fisiere (2 B).',
      'Mutate in Cos: 1000 de fisiere (2 B).',
    ]],
    ['en', 'clean.complete.deleted', { size: '2 B' }, [
      'Deleted for good: 1 file (2 B) — that space is free now.',
      'Deleted for good: 2 files (2 B) — that space is free now.',
      'Deleted for good: 19 files (2 B) — that space is free now.',
      'Deleted for good: 20 files (2 B) — that space is free now.',
      'Deleted for good: 1000 files (2 B) — that space is free now.',
    ]],
    ['ro', 'clean.complete.deleted', { size: '2 B' }, [
      'Sters definitiv: 1 fisier (2 B) — spatiul este liber acum.',
      'Sterse definitiv: 2 fisiere (2 B) — spatiul este liber acum.',
      'Sterse definitiv: 19 fisiere (2 B) — spatiul este liber acum.',
      'Sterse definitiv: 20 de fisiere (2 B) — spatiul este liber acum.',
      'Sterse definitiv: 1000 de fisiere (2 B) — spatiul este liber acum.',
    ]],
    ['en', 'clean.complete.failureReason', { reason: 'busy' }, [
      'busy: 1 file', 'busy: 2 files', 'busy: 19 files', 'busy: 20 files', 'busy: 1000 files',
    ]],
    ['ro', 'clean.complete.failureReason', { reason: 'ocupat' }, [
      'ocupat: 1 fisier', 'ocupat: 2 fisiere', 'ocupat: 19 fisiere', 'ocupat: 20 de fisiere', 'ocupat: 1000 de fisiere',
    ]],
    ['en', 'clean.complete.partial', { removed: '0', failed: '1' }, [
      '0 of 1 file removed; 1 could not be removed.',
      '0 of 2 files removed; 1 could not be removed.',
      '0 of 19 files removed; 1 could not be removed.',
      '0 of 20 files removed; 1 could not be removed.',
      '0 of 1000 files removed; 1 could not be removed.',
    ]],
    ['ro', 'clean.complete.partial', { removed: '0', failed: '1' }, [
      '0 din 1 fisier sters; nesterse: 1.',
      '0 din 2 fisiere sterse; nesterse: 1.',
      '0 din 19 fisiere sterse; nesterse: 1.',
      '0 din 20 de fisiere sterse; nesterse: 1.',
      '0 din 1000 de fisiere sterse; nesterse: 1.',
    ]],
    ['en', 'clean.confirm.permanentNote', { size: '2 B' }, [
      '1 file (2 B) will be deleted for good: it does not go to the Trash and cannot be restored.',
      '2 files (2 B) will be deleted for good: they do not go to the Trash and cannot be restored.',
      '19 files (2 B) will be deleted for good: they do not go to the Trash and cannot be restored.',
      '20 files (2 B) will be deleted for good: they do not go to the Trash and cannot be restored.',
      '1000 files (2 B) will be deleted for good: they do not go to the Trash and cannot be restored.',
    ]],
    ['ro', 'clean.confirm.permanentNote', { size: '2 B' }, [
      '1 fisier (2 B) va fi sters definitiv: nu ajunge in Cos si nu poate fi restaurat.',
      '2 fisiere (2 B) vor fi sterse definitiv: nu ajung in Cos si nu pot fi restaurate.',
      '19 fisiere (2 B) vor fi sterse definitiv: nu ajung in Cos si nu pot fi restaurate.',
      '20 de fisiere (2 B) vor fi sterse definitiv: nu ajung in Cos si nu pot fi restaurate.',
      '1000 de fisiere (2 B) vor fi sterse definitiv: nu ajung in Cos si nu pot fi restaurate.',
    ]],
  ])('%s %s for 1, 2, 19, 20 and 1000', (locale, key, values, want) => {
    // clean.complete.partial counts the files it names in {total}.
    const fill = (n: number) => (key === 'clean.complete.partial' ? { ...values, total: String(n) } : values)
    expect(counts.map((n) => translatePlural(locale, key, n, fill(n)))).toEqual(want)
  })

  it('takes the count as given, formatted or not', () => {
    expect(translatePlural('en', 'results.noTrash.count', 1234, { count: '1,234', size: '1 MB' })).toBe(
      '1,234 files (1 MB) cannot go to the Trash',
    )
    expect(translatePlural('ro', 'results.noTrash.forGood', 1)).toBe('Sterge-l definitiv')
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
    // @ts-expect-error a text without plural forms
    expect(translatePlural('en', 'scan.button', 2)).toBe('scan.button.other')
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
