import { Undo2 } from 'lucide-react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { Spinner } from '@/components/ui/spinner'
import { CleanerService } from '@/lib/bridge'
import { errorKind, errorMessage } from '@/lib/errors'
import { useCounted } from '@/lib/counted'
import { formatBytes } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { RestoreIssue, RestoreResult } from '@/lib/types'

/** Paths an undo or a freeing did not handle, each with its reason when asked and given. */
export function IssueList({ title, issues, withReason }: { title: string; issues: RestoreIssue[]; withReason: boolean }) {
  if (issues.length === 0) return null
  return (
    <div className="flex flex-col gap-1">
      <p className="text-sm font-medium">{title}</p>
      <ul className="flex flex-col gap-0.5 pl-3 font-mono text-xs break-all text-muted-foreground">
        {issues.map((i, n) => (
          <li key={n}>{withReason && i.reason ? `${i.path}: ${i.reason}` : i.path}</li>
        ))}
      </ul>
    </div>
  )
}

/** What an undo did: put back, kept in the trash, gone from it, failed. */
export function UndoResultView({ result }: { result: RestoreResult }) {
  const { t, locale } = useLocale()
  const counted = useCounted()
  const taken = result.taken ?? []
  const gone = result.gone ?? []
  const failed = result.failed ?? []
  return (
    <section
      aria-label={t('undo.button')}
      className="flex w-full flex-col gap-2 rounded-lg border bg-muted/40 p-4 text-left"
    >
      <p className="text-sm font-medium">
        {counted('undo.restored', result.filesRestored, { size: formatBytes(result.bytesRestored, locale) })}
      </p>
      <IssueList title={counted('undo.taken', taken.length)} issues={taken} withReason={false} />
      <IssueList title={counted('undo.gone', gone.length)} issues={gone} withReason={false} />
      <IssueList title={counted('undo.failed', failed.length)} issues={failed} withReason />
      {result.incomplete && <p className="text-sm text-muted-foreground">{t('undo.incomplete')}</p>}
      {result.logError && (
        <p role="alert" className="text-sm text-notice-text">
          {t('undo.logIncomplete', { reason: result.logError })}
        </p>
      )}
    </section>
  )
}

/** A clean that was undone: no second undo is offered. */
export function UndoneNote() {
  const { t } = useLocale()
  return <p className="text-sm font-medium">{t('undo.undone')}</p>
}

type UndoState =
  | { kind: 'idle' }
  | { kind: 'undone' }
  | { kind: 'running' }
  | { kind: 'done'; result: RestoreResult }
  | { kind: 'error'; message: string }

interface UndoCleanButtonProps {
  sessionId: string
  /** Told when the undo ran (whatever it could put back). */
  onUndone?: () => void
  /**
   * Told instead of onUndone when the services found the clean undone or
   * freed already, so that the caller can ask which; without it the clean is
   * taken as undone.
   */
  onAlreadyDone?: () => void
}

/**
 * The Undo button of one clean: runs the undo once, then shows its outcome in
 * place of the button. onUndone is told when the undo ran, so that a history
 * can show the clean as undone.
 */
export function UndoCleanButton({ sessionId, onUndone, onAlreadyDone }: UndoCleanButtonProps) {
  const { t } = useLocale()
  const [state, setState] = useState<UndoState>({ kind: 'idle' })
  const undo = async () => {
    setState({ kind: 'running' })
    try {
      const result = await CleanerService.UndoClean(sessionId)
      setState({ kind: 'done', result })
      onUndone?.()
    } catch (e) {
      // Undone meanwhile (another window, the command line): said as such.
      if (errorKind(e) === 'alreadyDone') {
        setState({ kind: 'undone' })
        if (onAlreadyDone) onAlreadyDone()
        else onUndone?.()
      } else {
        setState({ kind: 'error', message: errorMessage(e) })
      }
    }
  }
  switch (state.kind) {
    case 'running':
      return (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          <span>{t('undo.running')}</span>
        </div>
      )
    case 'done':
      return <UndoResultView result={state.result} />
    case 'undone':
      return <UndoneNote />
    default:
      return (
        <div className="flex flex-col items-center gap-2">
          <Button variant="outline" size="sm" className="gap-3.5" onClick={() => void undo()}>
            <Undo2 />
            {t('undo.button')}
          </Button>
          {state.kind === 'error' && (
            <p role="alert" className="text-sm text-danger-text">
              {t('undo.error', { reason: state.message })}
            </p>
          )}
        </div>
      )
  }
}
