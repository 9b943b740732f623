import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react'
import { CleanerService, ConfigService, EventsOn, RulesService, ScannerService } from '@/lib/bridge'
import { errorMessage } from '@/lib/errors'
import { freeAfterOf, type FreeAfter } from '@/lib/free-after'
import { useLoad } from '@/lib/load'
import type {
  CategoryDTO,
  CleanProgress,
  CleanResult,
  LanguageSetting,
  ScanProgress,
  ScanResult,
  UserConfig,
} from '@/lib/types'
import { idleJob, jobReducer, type JobAction, type JobState } from './jobs'
import { defaultSelection, noneForGood, toggled, toggledAll, withForGood } from './selection'

interface JobOps {
  start(): void
  fail(message: string): void
  reset(): void
}

export type ScanState = JobState<'scanning', ScanProgress, ScanResult> & JobOps
export type CleanState = JobState<'cleaning', CleanProgress, CleanResult> & JobOps

/** The clean as the page holds it, with the summary shown brought up to date. */
export interface CleanControl extends CleanState {
  /**
   * Shows the summary of the same clean as it stands now (undone or freed
   * since); dropped when another clean's summary, or none, is shown.
   */
  replace(result: CleanResult): void
}

const scanReducer = jobReducer('scanning')
const cleanReducer = jobReducer('cleaning')

/** The scan, fed by the "scan:*" events for as long as the page lives. */
export function useScanState(): ScanState {
  const [s, dispatch] = useReducer(scanReducer<ScanProgress, ScanResult>, undefined, idleJob)
  useEffect(() => {
    const unsubscribe = [
      EventsOn('scan:progress', (progress) => dispatch({ type: 'progress', progress })),
      // A scan the user cancelled ends with its partial findings, marked
      // cancelled: they are not shown, the page goes back home with a note.
      EventsOn('scan:complete', (result) =>
        dispatch(result?.cancelled === true ? { type: 'stopped' } : { type: 'complete', result }),
      ),
      EventsOn('scan:error', (message) => dispatch({ type: 'fail', message: String(message ?? '') })),
    ]
    // A page loaded again shows the scan the services still hold.
    ScannerService.LastScan().then(
      (result) => {
        if (isObject(result)) dispatch({ type: 'restore', result })
      },
      () => {},
    )
    return () => unsubscribe.forEach((off) => off())
  }, [])
  return useJobOps(s, dispatch)
}

/**
 * Starts a scan: the progress shows at once; the outcome arrives as
 * "scan:complete" (the results, or home again when it was cancelled) or
 * "scan:error". The answer itself is not read.
 */
export async function startScan(scan: Pick<ScanState, 'start' | 'fail'>): Promise<void> {
  scan.start()
  try {
    await ScannerService.StartScan()
  } catch (e) {
    scan.fail(errorMessage(e))
  }
}

/** The clean, fed by the "clean:*" events for as long as the page lives. */
export function useCleanState(): CleanControl {
  const [s, dispatch] = useReducer(reduceClean, undefined, idleJob)
  useEffect(() => {
    const unsubscribe = [
      EventsOn('clean:progress', (progress) => dispatch({ type: 'progress', progress })),
      EventsOn('clean:complete', (result) => dispatch({ type: 'complete', result })),
      EventsOn('clean:error', (message) => dispatch({ type: 'fail', message: String(message ?? '') })),
    ]
    // And the summary of the clean that ended after that scan, if one did
    // and the user has not put it away.
    CleanerService.LastClean().then(
      (result) => {
        if (isObject(result) && !cleanDismissed(result)) dispatch({ type: 'restore', result })
      },
      () => {},
    )
    return () => unsubscribe.forEach((off) => off())
  }, [])
  const replace = useCallback((result: CleanResult) => {
    if (isObject(result)) dispatch({ type: 'replace', result })
  }, [])
  const ops = useJobOps(s, dispatch)
  return useMemo(() => ({ ...ops, replace }), [ops, replace])
}

type CleanJob = JobState<'cleaning', CleanProgress, CleanResult>

/** The clean's transitions; a summary replaces only one of the same clean. */
function reduceClean(s: CleanJob, action: JobAction<CleanProgress, CleanResult>): CleanJob {
  if (action.type === 'replace' && s.result?.sessionId !== action.result.sessionId) return s
  return cleanReducer(s, action)
}

function isObject<T>(value: T | null | undefined): value is T {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function useJobOps<S extends object>(
  s: S,
  dispatch: (a: { type: 'start' } | { type: 'fail'; message: string } | { type: 'reset' }) => void,
): S & JobOps {
  const start = useCallback(() => dispatch({ type: 'start' }), [dispatch])
  const fail = useCallback((message: string) => dispatch({ type: 'fail', message }), [dispatch])
  const reset = useCallback(() => dispatch({ type: 'reset' }), [dispatch])
  return useMemo(() => ({ ...s, start, fail, reset }), [s, start, fail, reset])
}

export interface RuleSelection {
  categories: CategoryDTO[]
  selected: ReadonlySet<string>
  toggle(id: string): void
  toggleAll(ids: readonly string[], on: boolean): void
  /** Rules whose files that cannot go to the trash are to be deleted for good. */
  deleteForGood: ReadonlySet<string>
  setDeleteForGood(id: string, on: boolean): void
  resetSelection(): void
}

/** The rule catalogue and the ticked rules; asks for the catalogue once. */
export function useRuleSelection(): RuleSelection {
  const [categories, setCategories] = useState<CategoryDTO[]>([])
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set())
  const [deleteForGood, setForGood] = useState<ReadonlySet<string>>(noneForGood)
  const categoriesRef = useRef<CategoryDTO[]>([])

  useLoad(
    () => RulesService.GetCategories(),
    (answer) => {
      const list = Array.isArray(answer) ? answer : []
      categoriesRef.current = list
      setCategories(list)
      setSelected(defaultSelection(list))
    },
    (err) => console.error('Failed to load rules:', err),
  )

  const toggle = useCallback((id: string) => setSelected((s) => toggled(s, id)), [])
  const toggleAll = useCallback(
    (ids: readonly string[], on: boolean) => setSelected((s) => toggledAll(s, ids, on)),
    [],
  )
  const setDeleteForGood = useCallback(
    (id: string, on: boolean) => setForGood((s) => withForGood(s, id, on)),
    [],
  )
  const resetSelection = useCallback(() => {
    setSelected(defaultSelection(categoriesRef.current))
    setForGood(noneForGood())
  }, [])
  return useMemo(
    () => ({ categories, selected, toggle, toggleAll, deleteForGood, setDeleteForGood, resetSelection }),
    [categories, selected, toggle, toggleAll, deleteForGood, setDeleteForGood, resetSelection],
  )
}

/**
 * Ids of the offered rules that delete their files outright rather than
 * moving them to the trash, asked for again whenever `key` (the scan result)
 * changes. Null while the answer is pending or when it could not be had: the
 * page then cannot promise that anything goes to the trash.
 */
export function usePermanentRules(key: unknown): ReadonlySet<string> | null {
  const [ids, setIds] = useState<ReadonlySet<string> | null>(null)
  useLoad(
    () => {
      setIds(null)
      return RulesService.EnabledRules()
    },
    (rules) => {
      const list = Array.isArray(rules) ? rules : []
      setIds(new Set(list.filter((r) => r?.permanent === true).map((r) => r.id)))
    },
    (err) => console.error('Failed to load the rules that delete for good:', err),
    [key],
  )
  return ids
}

export interface PageConfig {
  /** Whether a clean may start without the confirmation dialog. */
  skipConfirm: boolean
  /** The language the settings ask for. */
  language: LanguageSetting
  /** How long a clean's items stay in the trash; null until the settings are read (or when they cannot be). */
  freeAfter: FreeAfter | null
  /** Takes the settings just saved, so the page follows them at once. */
  applyConfig(config: UserConfig): void
}

function languageOf(config: Partial<UserConfig> | null | undefined): LanguageSetting {
  const l = config?.language
  return l === 'en' || l === 'ro' ? l : 'system'
}

/** The settings the page itself follows, read once at start and replaced on saving. */
export function usePageConfig(): PageConfig {
  const [skipConfirm, setSkipConfirm] = useState(false)
  const [language, setLanguage] = useState<LanguageSetting>('system')
  const [freeAfter, setFreeAfter] = useState<FreeAfter | null>(null)
  const applyConfig = useCallback((config: UserConfig) => {
    setSkipConfirm(config?.skip_confirm === true)
    setLanguage(languageOf(config))
    setFreeAfter(freeAfterOf(config))
  }, [])
  useLoad(
    () => ConfigService.GetConfig(),
    applyConfig,
    () => {
      // An unreadable configuration keeps the safe defaults: always
      // confirm, the system's language.
    },
    [applyConfig],
  )
  return useMemo(
    () => ({ skipConfirm, language, freeAfter, applyConfig }),
    [skipConfirm, language, freeAfter, applyConfig],
  )
}

/** Mirrors the system's light/dark preference onto <html class="dark">, live. */
export function useColorScheme(): void {
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return
    const query = window.matchMedia('(prefers-color-scheme: dark)')
    const apply = () => document.documentElement.classList.toggle('dark', query.matches)
    apply()
    query.addEventListener('change', apply)
    return () => query.removeEventListener('change', apply)
  }, [])
}

// The clean summary the user put away (Done, Home): a reload of the page does
// not bring it back. Kept for the page's tab (a new window shows it again).
const dismissedKey = 'tidyhawk.dismissedClean'

export function dismissClean(result: CleanResult | null): void {
  try {
    if (result && typeof result.sessionId === 'string') sessionStorage.setItem(dismissedKey, result.sessionId)
  } catch {
    // No storage: the summary may come back on a reload.
  }
}

function cleanDismissed(result: CleanResult): boolean {
  try {
    return typeof result.sessionId === 'string' && sessionStorage.getItem(dismissedKey) === result.sessionId
  } catch {
    return false
  }
}
