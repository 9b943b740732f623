// Which screen the page shows, as a pure function of the scan and the clean.
// Nothing navigates: a scan that completes shows its results, and going back
// home is resetting the scan.
import type { CleanProgress, CleanResult, ScanProgress, ScanResult } from '@/lib/types'
import type { JobState } from './jobs'

export type ScanJob = JobState<'scanning', ScanProgress, ScanResult>
export type CleanJob = JobState<'cleaning', CleanProgress, CleanResult>

export type Screen =
  /** The past cleans, opened from home or a clean's summary. */
  | { kind: 'history' }
  /** The settings, opened from home. */
  | { kind: 'settings' }
  /** Where the space went: the map of a folder, opened from home. */
  | { kind: 'space' }
  /** The scan button, or the scan's progress, with the last scan error if any. */
  | { kind: 'home' }
  /** A scan completed without a result to show. */
  | { kind: 'no-results' }
  | { kind: 'cleaning'; progress: CleanProgress | null }
  | { kind: 'clean-complete'; result: CleanResult }
  | { kind: 'clean-error'; message: string }
  /** The scan found nothing to clean. */
  | { kind: 'all-clean' }
  /** The scan's findings, to tick and clean. */
  | { kind: 'results'; result: ScanResult }

export type ScreenKind = Screen['kind']

/**
 * The results stay up from the scan's completion until the scan is reset or
 * started again, whatever scan events arrive late: the result outlives them.
 */
function showsResults(scan: ScanJob): boolean {
  return scan.state === 'complete' || scan.result !== null
}

/** A screen the user opens over the others. */
export type Overlay = 'history' | 'settings' | 'space'

/** open: the screen the user asked for, if any; never shown over a running scan or clean. */
export function pageScreen(scan: ScanJob, clean: CleanJob, open: Overlay | null = null): Screen {
  if (open !== null && scan.state !== 'scanning' && clean.state !== 'cleaning') return { kind: open }
  if (!showsResults(scan)) {
    // A page loaded again after a clean emptied the held scan: its summary.
    if (scan.state === 'idle' && clean.state === 'complete' && clean.result)
      return { kind: 'clean-complete', result: clean.result }
    return { kind: 'home' }
  }
  const result = scan.result
  if (!result) return { kind: 'no-results' }
  if (clean.state === 'cleaning') return { kind: 'cleaning', progress: clean.progress }
  if (clean.state === 'complete' && clean.result) return { kind: 'clean-complete', result: clean.result }
  if (clean.state === 'error') return { kind: 'clean-error', message: clean.error ?? '' }
  if (result.totalFiles === 0) return { kind: 'all-clean' }
  return { kind: 'results', result }
}

/**
 * The screen the program asked the page to open on: its address ends in
 * "#show=history" (or "settings") when started with --show. Only those two
 * names count. Read once at start: the fragment is taken off the address, so
 * that a reload opens the page as usual.
 */
export function takeStartScreen(win: Pick<Window, 'location' | 'history'> = window): Overlay | null {
  const match = /^#show=([a-z]+)$/.exec(win.location.hash)
  if (!match) return null
  const { pathname, search } = win.location
  try {
    win.history.replaceState(win.history.state, '', pathname + search)
  } catch {
    // An address the page may not rewrite: it stays, the screen is still shown.
  }
  const name = match[1]
  return name === 'history' || name === 'settings' ? name : null
}
