import { describe, expect, it, vi } from 'vitest'
import type { CleanProgress, CleanResult, ScanProgress, ScanResult } from '@/lib/types'
import { scanResult, summary } from '@/test/fixtures'
import { idleJob, jobReducer, type JobAction } from './jobs'
import { pageScreen, takeStartScreen, type CleanJob, type ScanJob, type Screen } from './screen'

const found = scanResult({ system: [summary('system_temp', 'safe', 3, 2048)] })
const nothing = scanResult({ system: [summary('system_temp', 'safe', 0, 0)] })
const scanProgress = { percent: 50 } as ScanProgress
const cleanProgress = { percent: 40 } as CleanProgress
const cleaned = { filesRemoved: 3, cancelled: false } as CleanResult

type ScanAction = JobAction<ScanProgress, ScanResult>
type CleanAction = JobAction<CleanProgress, CleanResult>
// What a "complete" event without data hands the reducer.
const noData = null as unknown as ScanResult & CleanResult

// The states come from the reducers the page runs, fed the actions the page
// and the services' events produce.
const reduceScan = jobReducer('scanning')<ScanProgress, ScanResult>
const reduceClean = jobReducer('cleaning')<CleanProgress, CleanResult>
const scanAfter = (...actions: ScanAction[]): ScanJob => actions.reduce(reduceScan, idleJob())
const cleanAfter = (...actions: CleanAction[]): CleanJob => actions.reduce(reduceClean, idleJob())

const start = { type: 'start' } as const
const reset = { type: 'reset' } as const
const fail = (message: string) => ({ type: 'fail', message }) as const
const scanned = (result: ScanResult) => ({ type: 'complete', result }) as const
const scanning = { type: 'progress', progress: scanProgress } as const
const cleaning = { type: 'progress', progress: cleanProgress } as const
const cleanDone = (result: CleanResult) => ({ type: 'complete', result }) as const

describe('pageScreen', () => {
  it.each<[string, ScanAction[], CleanAction[], Screen]>([
    // Home: no scan yet, a scan running, a scan failed.
    ['before any scan', [], [], { kind: 'home' }],
    // A page loaded again: what the services held.
    ['loaded with a held scan', [{ type: 'restore', result: found }], [], { kind: 'results', result: found }],
    ['loaded after a clean', [], [{ type: 'restore', result: cleaned }], { kind: 'clean-complete', result: cleaned }],
    [
      'loaded after a clean that left the scan held',
      [{ type: 'restore', result: found }],
      [{ type: 'restore', result: cleaned }],
      { kind: 'clean-complete', result: cleaned },
    ],
    ['a scan started over a restored clean', [start, scanning], [{ type: 'restore', result: cleaned }], { kind: 'home' }],
    ['scan started', [start], [], { kind: 'home' }],
    ['scan in progress', [start, scanning], [], { kind: 'home' }],
    ['scan failed', [start, scanning, fail('disk gone')], [], { kind: 'home' }],
    ['progress after a failed scan', [start, fail('x'), scanning], [], { kind: 'home' }],
    ['back home after results', [start, scanned(found), reset], [cleanDone(cleaned), reset], { kind: 'home' }],
    ['scanning again after results', [start, scanned(found), reset, start, scanning], [], { kind: 'home' }],

    // The results and what a clean makes of them.
    ['scan complete', [start, scanning, scanned(found)], [], { kind: 'results', result: found }],
    ['scan complete without a result', [start, scanned(noData)], [], { kind: 'no-results' }],
    ['nothing found', [start, scanned(nothing)], [], { kind: 'all-clean' }],
    ['clean started', [start, scanned(found)], [start], { kind: 'cleaning', progress: null }],
    ['clean in progress', [start, scanned(found)], [start, cleaning], { kind: 'cleaning', progress: cleanProgress }],
    ['clean complete', [start, scanned(found)], [start, cleaning, cleanDone(cleaned)], { kind: 'clean-complete', result: cleaned }],
    ['clean complete without a result', [start, scanned(found)], [start, cleanDone(noData)], { kind: 'results', result: found }],
    ['clean failed', [start, scanned(found)], [start, fail('busy')], { kind: 'clean-error', message: 'busy' }],
    ['clean failed without a message', [start, scanned(found)], [start, fail('')], { kind: 'clean-error', message: '' }],
    ['clean retried after a failure', [start, scanned(found)], [start, fail('busy'), reset], { kind: 'results', result: found }],
    ['a clean outranks an empty scan', [start, scanned(nothing)], [start], { kind: 'cleaning', progress: null }],
    ['a missing result outranks a clean', [start, scanned(noData)], [start], { kind: 'no-results' }],

    // Late scan events do not take the results down.
    ['scan error after completion', [start, scanned(found), fail('lost')], [], { kind: 'results', result: found }],
    ['scan progress after completion', [start, scanned(found), scanning], [], { kind: 'results', result: found }],
  ])('%s', (_, scanActions, cleanActions, want) => {
    expect(pageScreen(scanAfter(...scanActions), cleanAfter(...cleanActions))).toEqual(want)
  })
})

describe.each(['history', 'settings'] as const)('pageScreen with the %s open', (open) => {
  it.each<[string, ScanJob, CleanJob, Screen['kind']]>([
    ['over home', scanAfter(), cleanAfter(), open],
    ['over a clean summary', scanAfter(start, scanned(found)), cleanAfter(start, { type: 'complete', result: cleaned }), open],
    ['never over a running scan', scanAfter(start, scanning), cleanAfter(), 'home'],
    ['never over a running clean', scanAfter(start, scanned(found)), cleanAfter(start, cleaning), 'cleaning'],
  ])('%s', (_, scan, clean, want) => {
    expect(pageScreen(scan, clean, open).kind).toBe(want)
  })
})

describe('takeStartScreen', () => {
  const page = (hash: string) => {
    const replaceState = vi.fn()
    const win = {
      location: { hash, pathname: '/index.html', search: '?a=1' },
      history: { state: null, replaceState },
    } as unknown as Pick<Window, 'location' | 'history'>
    return { win, replaceState }
  }

  it.each([
    ['#show=history', 'history', true],
    ['#show=settings', 'settings', true],
    ['#show=results', null, true],
    ['#show=history&x=1', null, false],
    ['#show=javascript:alert(1)', null, false],
    ['#history', null, false],
    ['', null, false],
  ] as const)('%j opens %s', (hash, want, taken) => {
    const { win, replaceState } = page(hash)
    expect(takeStartScreen(win)).toBe(want)
    // A fragment of the right form is taken off the address, keeping the rest.
    if (taken) expect(replaceState).toHaveBeenCalledWith(null, '', '/index.html?a=1')
    else expect(replaceState).not.toHaveBeenCalled()
  })
})
