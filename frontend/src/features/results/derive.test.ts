import { describe, expect, it } from 'vitest'
import type { CleanOptions } from '@/lib/types'
import { withoutGuarded } from '@/app/selection'
import { placed, scanResult, summary } from '@/test/fixtures'
import {
  cleanAmount,
  cleanList,
  cleanOptions,
  cleanPlan,
  freeSpace,
  keptGroups,
  noTrashGroups,
  orderedCategories,
  riskBreakdown,
  type DriveOutlook,
} from './derive'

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

  it('never sends nor counts a rule held back because its program runs', () => {
    const held = { ...summary('chrome_cache', 'safe', 10, 500), guard: { app: 'chrome', name: 'Google Chrome', message: 'Google Chrome is running: close it to clean this' } }
    const guarded = scanResult({ browsers: [held], system: [summary('system_temp', 'safe', 3, 1000)] })
    const selected = new Set(['chrome_cache', 'system_temp'])
    expect(cleanList(guarded, selected)).toEqual(['system_temp'])
    expect(orderedCategories(guarded, selected).find((c) => c.name === 'browsers')?.selectedSize).toBe(0)
    expect(withoutGuarded(selected, [held])).toEqual(new Set(['system_temp']))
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

describe('files that cannot go to the trash and files this user cannot remove', () => {
  // system_temp: 10 files (1000 B) counted, 4 (400 B) of them on /tmp, which has
  // no trash; 3 more files (300 B) belong to another user and are not counted.
  const tmp = placed(summary('system_temp', 'safe', 10, 1000), {
    noTrash: [{ reason: 'systemMount', where: '/tmp', fileCount: 4, totalSize: 400 }],
    kept: [{ reason: 'sticky', where: '/tmp', fileCount: 3, totalSize: 300, paths: ['/tmp/x'] }],
    drives: [
      { drive: '/', totalSize: 600, forGoodSize: 0, noTrashSize: 0 },
      { drive: '/tmp', totalSize: 400, forGoodSize: 0, noTrashSize: 400 },
    ],
  })
  const npm = placed(summary('npm_cache', 'safe', 5, 100), {
    noTrash: [{ reason: 'noTrashFolder', where: '/mnt/usb', fileCount: 1, totalSize: 30 }],
    drives: [
      { drive: '/home', totalSize: 70, forGoodSize: 0, noTrashSize: 0 },
      { drive: '/mnt/usb', totalSize: 30, forGoodSize: 0, noTrashSize: 30 },
    ],
  })
  // Deletes for good: all its bytes are gone at once.
  const trash = placed(summary('trash', 'moderate', 2, 50), {
    drives: [{ drive: '/home', totalSize: 50, forGoodSize: 50, noTrashSize: 0 }],
  })
  const placedResult = {
    ...scanResult({ development: [npm], system: [tmp, trash] }),
    drives: [
      { drive: '/', freeBytes: 1000, totalBytes: 9000 },
      { drive: '/home', freeBytes: 5000, totalBytes: 9000 },
      { drive: '/tmp', freeBytes: 200, totalBytes: 900 },
      { drive: '/mnt/usb', freeBytes: 10, totalBytes: 90 },
      { drive: '/srv', freeBytes: 1, totalBytes: 9 },
    ],
  }
  const all = new Set(['system_temp', 'npm_cache', 'trash'])

  it.each<[string, string[], string[], number, [number, number][]]>([
    ['none chosen', ['system_temp', 'npm_cache'], [], 670, [[10, 670]]],
    ['one chosen', ['system_temp', 'npm_cache'], ['system_temp'], 1070, [[14, 1070]]],
    ['both chosen', ['system_temp', 'npm_cache'], ['system_temp', 'npm_cache'], 1100, [[15, 1100]]],
    ['chosen for a rule not ticked', ['system_temp'], ['npm_cache'], 600, [[6, 600]]],
  ])('totals with %s; kept files never count', (_, ticked, chosen, selectedSize, safe) => {
    const selected = new Set(ticked)
    const forGood = new Set(chosen)
    const cats = orderedCategories(placedResult, selected, forGood)
    expect(cats.reduce((n, c) => n + c.selectedSize, 0)).toBe(selectedSize)
    // The whole of what can be removed, chosen or not; the 300 kept bytes never.
    expect(cats.map((c) => [c.name, c.total, c.fileCount])).toEqual([
      ['system', 1050, 12],
      ['development', 100, 5],
    ])
    expect(riskBreakdown(placedResult, selected, forGood).map((l) => [l.fileCount, l.totalSize])).toEqual(safe)
    expect(cleanAmount(tmp, forGood)).toEqual(chosen.includes('system_temp') ? { files: 10, bytes: 1000 } : { files: 6, bytes: 600 })
  })

  it('plans the chosen files as deleted for good, beside each rule road', () => {
    const plan = cleanPlan(placedResult, all, new Set(['trash']), new Set(['system_temp']))
    expect(plan.lines.map((l) => [l.summary.ruleId, l.files, l.bytes, l.forGoodFiles, l.forGoodBytes])).toEqual([
      ['npm_cache', 4, 70, 0, 0],
      ['system_temp', 6, 600, 4, 400],
      ['trash', 2, 50, 0, 0],
    ])
    expect([plan.permanentFiles, plan.permanentBytes, plan.unknown]).toEqual([6, 450, false])
    expect(cleanPlan(placedResult, all, new Set(), new Set()).permanentFiles).toBe(0)
  })

  it.each<[string, string[], string[], CleanOptions | undefined]>([
    ['nothing chosen', ['system_temp', 'npm_cache'], [], undefined],
    ['only ticked rules that have such files', ['system_temp', 'trash'], ['system_temp', 'npm_cache', 'trash'], { deleteForGood: ['system_temp'] }],
    ['in the result order', [...all], ['system_temp', 'npm_cache'], { deleteForGood: ['npm_cache', 'system_temp'] }],
  ])('clean options: %s', (_, ticked, chosen, want) => {
    expect(cleanOptions(placedResult, new Set(ticked), new Set(chosen))).toEqual(want)
  })

  it.each<[string, string[], string[], DriveOutlook[]]>([
    ['files on /tmp not chosen: /tmp is not touched', ['system_temp'], [], [
      { drive: '/', now: 1000, afterClean: 1000, afterTrash: 1600 },
    ]],
    ['files on /tmp chosen: freed at once', ['system_temp'], ['system_temp'], [
      { drive: '/', now: 1000, afterClean: 1000, afterTrash: 1600 },
      { drive: '/tmp', now: 200, afterClean: 600, afterTrash: 600 },
    ]],
    ['a rule that deletes for good beside one to the trash', ['trash', 'npm_cache'], [], [
      { drive: '/home', now: 5000, afterClean: 5050, afterTrash: 5120 },
    ]],
    ['everything, in the order of the result', [...all], ['npm_cache'], [
      { drive: '/', now: 1000, afterClean: 1000, afterTrash: 1600 },
      { drive: '/home', now: 5000, afterClean: 5050, afterTrash: 5120 },
      { drive: '/mnt/usb', now: 10, afterClean: 40, afterTrash: 40 },
    ]],
    ['nothing ticked', [], [], []],
  ])('free space: %s', (_, ticked, chosen, want) => {
    expect(freeSpace(placedResult, new Set(ticked), new Set(chosen))).toEqual(want)
  })

  it('reads results from services that send none of the new keys', () => {
    expect(noTrashGroups(summary('a', 'safe', 1, 1))).toEqual([])
    expect(keptGroups(summary('a', 'safe', 1, 1))).toEqual([])
    expect(freeSpace(scanResult({ system: [tmp] }), all, all)).toEqual([])
    expect(cleanOptions(result, new Set(['system_temp']), new Set(['system_temp']))).toBeUndefined()
    expect(orderedCategories(result, new Set(['system_temp']), new Set()).find((c) => c.name === 'system')?.selectedSize).toBe(1000)
  })
})
