// Pure transitions of the scan and the clean as the page sees them. Events
// are applied in whatever state they find; nothing is refused.

export interface JobState<Running extends string, P, R> {
  state: 'idle' | Running | 'complete' | 'error'
  progress: P | null
  result: R | null
  error: string | null
  /** Set when the user stopped the run: it is back to idle and its findings are dropped. */
  stopped?: boolean
}

export type JobAction<P, R> =
  | { type: 'start' }
  | { type: 'progress'; progress: P }
  | { type: 'complete'; result: R }
  | { type: 'fail'; message: string }
  | { type: 'reset' }
  | { type: 'stopped' }
  /** What the services still hold from before the page was loaded: taken only while nothing has happened. */
  | { type: 'restore'; result: R }
  /** The outcome shown, as it stands now (undone or freed since): taken only while one is shown. */
  | { type: 'replace'; result: R }

export function idleJob<Running extends string, P, R>(): JobState<Running, P, R> {
  return { state: 'idle', progress: null, result: null, error: null }
}

export function jobReducer<Running extends string>(running: Running) {
  return function reduce<P, R>(
    s: JobState<Running, P, R>,
    action: JobAction<P, R>,
  ): JobState<Running, P, R> {
    switch (action.type) {
      case 'start':
        return { state: running, progress: null, result: null, error: null }
      case 'progress':
        // A stopped run's late reports do not bring its progress back.
        if (s.stopped) return s
        return { ...s, state: running, progress: action.progress }
      case 'complete':
        return { ...s, state: 'complete', progress: null, result: action.result }
      case 'fail':
        return { ...s, state: 'error', progress: null, error: action.message }
      case 'reset':
        return idleJob()
      case 'stopped':
        return { ...idleJob(), stopped: true }
      case 'restore':
        return s.state === 'idle' ? { state: 'complete', progress: null, result: action.result, error: null } : s
      case 'replace':
        return s.state === 'complete' && s.result !== null ? { ...s, result: action.result } : s
    }
  }
}
