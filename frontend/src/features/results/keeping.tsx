import { createContext, useCallback, useContext, useMemo, useState } from 'react'
import { ConfigService, ScannerService } from '@/lib/bridge'
import { shownError, type ErrorShown } from '@/lib/error-words'
import type { FileMatch, ScanResult } from '@/lib/types'
import { folderOf, isInFolder } from './rule-keep'

/** A file (or its folder) kept from the results screen, with the exclusions that keep added. */
export interface Keep {
  path: string
  wholeFolder: boolean
  /** The exclusions the keep added; empty when it added none (the list had it, or it is not known). */
  patterns: string[]
}

/** Whether the keep keeps path: the file itself, or anything in or below its folder. */
export function keepCovers(k: Keep, path: string): boolean {
  return path === k.path || (k.wholeFolder && isInFolder(path, folderOf(k.path)))
}

/** A failure at one sample file: of which action, in the user's words and the system's. */
export interface SampleError extends ErrorShown {
  action: 'keep' | 'undo' | 'open'
}

export interface Keeping {
  keeps: readonly Keep[]
  /** The path whose action runs; every action waits meanwhile. */
  pending: string | null
  errors: ReadonlyMap<string, SampleError>
  /** Why the counts could not be made again after the last change, when they could not. */
  recountError: ErrorShown | null
  /** done runs once the keep is saved, before the counts come back. */
  keep(path: string, wholeFolder: boolean, done?: () => void): Promise<boolean>
  /** Takes out the exclusions of k; at is the path whose button asked; done as for keep. */
  undo(k: Keep, at: string, done?: () => void): Promise<boolean>
  open(folder: string, at: string): Promise<void>
  reset(): void
}

/**
 * Keeping files from the results: each keep adds an exclusion (and Undo
 * keep takes it out again), then the services count the scan again with
 * the exclusions as they now stand, which onCounts receives. Exclusions
 * are globs and whole folders: the page does not count them itself.
 */
export function useKeeping(onCounts?: (result: ScanResult) => void): Keeping {
  const [keeps, setKeeps] = useState<readonly Keep[]>([])
  const [pending, setPending] = useState<string | null>(null)
  const [errors, setErrors] = useState<ReadonlyMap<string, SampleError>>(new Map())
  const [recountError, setRecountError] = useState<ErrorShown | null>(null)

  const setError = (path: string, error: SampleError | null) =>
    setErrors((m) => {
      const next = new Map(m)
      if (error) next.set(path, error)
      else next.delete(path)
      return next
    })

  const recount = useCallback(async () => {
    if (!onCounts) return
    try {
      onCounts(await ScannerService.Recount())
      setRecountError(null)
    } catch (e) {
      setRecountError(shownError(e))
    }
  }, [onCounts])

  const keep = async (path: string, wholeFolder: boolean, done?: () => void) => {
    setPending(path)
    setError(path, null)
    try {
      // The list before, so that Undo keep takes out only what this added.
      const before = await ConfigService.GetConfig()
        .then((c) => c?.exclusions ?? [])
        .catch(() => null)
      const after = await ConfigService.KeepPath(path, wholeFolder)
      const patterns = before ? (after?.exclusions ?? []).filter((p) => !before.includes(p)) : []
      setKeeps((ks) => [...ks, { path, wholeFolder, patterns }])
      setPending(null)
      done?.()
    } catch (e) {
      setError(path, { action: 'keep', ...shownError(e) })
      setPending(null)
      return false
    }
    // The keep is saved: the actions are free again while the counts come.
    await recount()
    return true
  }

  const undo = async (k: Keep, at: string, done?: () => void) => {
    setPending(at)
    setError(at, null)
    try {
      const config = await ConfigService.GetConfig()
      const exclusions = (config.exclusions ?? []).filter((p) => !k.patterns.includes(p))
      await ConfigService.SaveConfig({ ...config, exclusions })
      setKeeps((ks) => ks.filter((x) => x !== k))
      setPending(null)
      done?.()
    } catch (e) {
      setError(at, { action: 'undo', ...shownError(e) })
      setPending(null)
      return false
    }
    await recount()
    return true
  }

  const open = async (folder: string, at: string) => {
    setError(at, null)
    try {
      await ScannerService.OpenFolder(folder)
    } catch (e) {
      setError(at, { action: 'open', ...shownError(e) })
    }
  }

  const reset = useCallback(() => {
    setKeeps([])
    setErrors(new Map())
    setRecountError(null)
  }, [])

  return { keeps, pending, errors, recountError, keep, undo, open, reset }
}

/** The keeping of the results screen; rows shown outside it keep on their own. */
export const KeepingContext = createContext<Keeping | null>(null)

/** The screen's keeping, or one of the caller's own when there is no screen around it. */
export function useScreenKeeping(): Keeping {
  const own = useKeeping()
  return useContext(KeepingContext) ?? own
}

/**
 * The recounted result with the samples of the scan as it was shown, so that
 * a kept file stays in its list, marked kept, with its Undo keep.
 */
export function withShownSamples(counted: ScanResult, shown: ScanResult): ScanResult {
  const samples = new Map<string, FileMatch[]>()
  for (const rules of Object.values(shown.categories ?? {})) for (const r of rules) samples.set(r.ruleId, r.sampleFiles)
  const categories: ScanResult['categories'] = {}
  for (const [name, rules] of Object.entries(counted.categories ?? {}))
    categories[name] = rules.map((r) => ({ ...r, sampleFiles: samples.get(r.ruleId) ?? r.sampleFiles }))
  return { ...counted, categories }
}

export function useMemoShown(result: ScanResult, counted: ScanResult | null): ScanResult {
  return useMemo(() => (counted ? withShownSamples(counted, result) : result), [counted, result])
}
