import { describe, expect, it } from 'vitest'
import { scanResult, summary } from '@/test/fixtures'
import { cleanList, cleanPlan, orderedCategories, riskBreakdown } from './derive'

const result = scanResult({
  browsers: [summary('chrome_cache', 'safe', 10, 500), summary('chrome_history', 'moderate', 2, 500)],
  development: [
    summary('npm_cache', 'safe', 5, 100),
    summary('gradle_cache', 'safe', 0, 0),
    summary('jetbrains_local_history', 'advanced', 0, 0),
    summary('docker_cache', 'moderate', 1, 900),
  ],
  system: [summary('system_temp', 'safe', 3, 1000)],
  communication: [summary('slack_logs', 'safe', 1, 1000)],
})

describe('cleanList', () => {
  it('keeps ticked rules with files, in the result order', () => {
    const selected = new Set(['system_temp', 'gradle_cache', 'docker_cache', 'chrome_cache', 'not_in_result'])
    expect(cleanList(result, selected)).toEqual(['chrome_cache', 'docker_cache', 'system_temp'])
    expect(cleanList(result, new Set(['gradle_cache']))).toEqual([])
  })
})

describe('orderedCategories', () => {
  it('sorts categories and their rules by size, ties in result order', () => {
    const got = orderedCategories(result, new Set(['chrome_cache', 'npm_cache']))
    // browsers and development tie at 1000 with communication and system;
    // the result order is ascending by name whatever the object's own order.
    expect(got.map((c) => c.name)).toEqual(['browsers', 'communication', 'development', 'system'])
    expect(got[2]!.rules.map((r) => r.ruleId)).toEqual([
      'docker_cache',
      'npm_cache',
      'gradle_cache',
      'jetbrains_local_history',
    ])
    expect(got[0]).toMatchObject({ total: 1000, selectedSize: 500, fileCount: 12 })
    expect(got[3]).toMatchObject({ total: 1000, selectedSize: 0, fileCount: 3 })
  })

  it('puts the largest category first', () => {
    const r = scanResult({ a: [summary('x', 'safe', 1, 1)], b: [summary('y', 'safe', 1, 2)] })
    expect(orderedCategories(r, new Set()).map((c) => c.name)).toEqual(['b', 'a'])
  })
})

describe('riskBreakdown', () => {
  it('sums ticked rules per level in first-met order, empty rules included', () => {
    const selected = new Set(['docker_cache', 'npm_cache', 'jetbrains_local_history', 'chrome_history'])
    expect(riskBreakdown(result, selected)).toEqual([
      { risk: 'moderate', fileCount: 3, totalSize: 1400 },
      { risk: 'safe', fileCount: 5, totalSize: 100 },
      { risk: 'advanced', fileCount: 0, totalSize: 0 },
    ])
  })
})

describe('cleanPlan', () => {
  const selected = new Set(['chrome_cache', 'gradle_cache', 'docker_cache', 'system_temp'])
  it.each<[string, ReadonlySet<string> | null, (boolean | null)[], number, number, boolean]>([
    ['no rule deletes for good', new Set(), [false, false, false], 0, 0, false],
    ['two rules delete for good, one not ticked', new Set(['docker_cache', 'system_temp', 'npm_cache']), [false, true, true], 4, 1900, false],
    ['roads not known', null, [null, null, null], 0, 0, true],
  ])('%s', (_, permanent, roads, files, bytes, unknown) => {
    const plan = cleanPlan(result, selected, permanent)
    // The same rules as the clean sends, in the same order.
    expect(plan.lines.map((l) => l.summary.ruleId)).toEqual(cleanList(result, selected))
    expect(plan.lines.map((l) => l.permanent)).toEqual(roads)
    expect([plan.permanentFiles, plan.permanentBytes, plan.unknown]).toEqual([files, bytes, unknown])
  })
})
