import { useCallback, useEffect, useMemo, useRef, type DependencyList } from 'react'

export interface Load {
  /** Asks again; the answer lands under the same terms as the first one. */
  reload(): void
  /** Whether the component is still mounted: a later request of its own checks it before its answer lands. */
  live(): boolean
}

/**
 * Asks `load` once the component is mounted, and again whenever `deps`
 * change. Its answer goes to `done` and its failure to `failed` only while
 * the component is mounted and `deps` are unchanged: an answer that comes
 * later is dropped.
 */
export function useLoad<T>(
  load: () => Promise<T>,
  done: (value: T) => void,
  failed: (e: unknown) => void,
  deps: DependencyList = [],
): Load {
  // Marks the effect run in force; null once the component is gone.
  const current = useRef<object | null>(null)
  // The caller's deps stand for what load, done and failed read.
  const ask = useCallback((run: object | null) => {
    const live = () => run !== null && current.current === run
    load().then(
      (value) => {
        if (live()) done(value)
      },
      (e: unknown) => {
        if (live()) failed(e)
      },
    )
  }, deps)
  useEffect(() => {
    const run = {}
    current.current = run
    ask(run)
    return () => {
      current.current = null
    }
  }, [ask])
  const reload = useCallback(() => ask(current.current), [ask])
  const live = useCallback(() => current.current !== null, [])
  return useMemo(() => ({ reload, live }), [reload, live])
}
