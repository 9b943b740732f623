import { Eraser, TriangleAlert } from 'lucide-react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { Spinner } from '@/components/ui/spinner'
import { CleanerService } from '@/lib/bridge'
import { useCounted } from '@/lib/counted'
import { errorKind, errorMessage } from '@/lib/errors'
import { formatBytes, readableTime } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { FreeResult } from '@/lib/types'
import { IssueList } from './undo'

/** Where a clean's items in the trash stand: freed (and when), or until when they stay. */
export function TrashState({
  freed,
  freedAt,
  trashUntil,
}: {
  freed: boolean
  freedAt?: string | null
  trashUntil?: string | null
}) {
  const { t, when } = useLocale()
  // The moment itself rides along for whoever needs it exact (the title on
  // hover, a script).
  if (freed) {
    return (
      <p className="text-sm font-medium" title={freedAt ? readableTime(freedAt) : undefined} data-at={freedAt ?? undefined}>
        {freedAt ? t('free.freedOn', { date: when(freedAt) }) : t('free.freed')}
      </p>
    )
  }
  return (
    <p
      className="text-sm text-muted-foreground"
      title={trashUntil ? readableTime(trashUntil) : undefined}
      data-at={trashUntil ?? undefined}
    >
      {trashUntil ? t('free.until', { date: when(trashUntil) }) : t('free.kept')}
    </p>
  )
}

/** What a freeing did: removed from the trash, no longer there, failed. */
export function FreeResultView({ result }: { result: FreeResult }) {
  const { t, locale } = useLocale()
  const counted = useCounted()
  const gone = result.gone ?? []
  const failed = result.failed ?? []
  return (
    <section
      aria-label={t('free.title')}
      className="flex w-full flex-col gap-2 rounded-lg border bg-muted/40 p-4 text-left"
    >
      <p className="text-sm font-medium">
        {counted('free.result.freed', result.filesFreed, { size: formatBytes(result.bytesFreed, locale) })}
      </p>
      <IssueList title={counted('free.result.gone', gone.length)} issues={gone} withReason />
      <IssueList title={counted('free.result.failed', failed.length)} issues={failed} withReason />
      {result.incomplete && <p className="text-sm text-muted-foreground">{t('undo.incomplete')}</p>}
      {result.logError && (
        <p role="alert" className="text-sm text-notice-text">
          {t('free.result.logIncomplete', { reason: result.logError })}
        </p>
      )}
    </section>
  )
}

/**
 * Asks before a clean's items leave the trash for good: says plainly that it
 * cannot be undone, and how much goes (the size when it is known).
 */
export function ConfirmFreeDialog({
  open,
  files,
  bytes,
  onClose,
  onConfirm,
}: {
  open: boolean
  files: number
  bytes: number | null
  onClose: () => void
  onConfirm: () => void
}) {
  const { t, locale } = useLocale()
  const counted = useCounted()
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogTitle className="flex items-center gap-2 text-left text-lg font-semibold">
          <Eraser className="size-5 text-destructive" />
          {t('free.confirm.title')}
        </DialogTitle>
        <DialogDescription className="text-muted-foreground">
          {bytes === null
            ? counted('free.confirm.count', files)
            : counted('free.confirm.amount', files, { size: formatBytes(bytes, locale) })}
        </DialogDescription>
        <div className="flex gap-2 rounded-lg border border-destructive/30 bg-destructive/10 p-3">
          <TriangleAlert className="mt-0.5 size-5 shrink-0 text-destructive" />
          <p className="text-sm text-danger-text">{t('free.confirm.warning')}</p>
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="outline" size="lg" onClick={onClose}>
            {t('free.confirm.cancel')}
          </Button>
          <Button variant="destructive" size="lg" className="gap-4" onClick={onConfirm}>
            <Eraser />
            {t('free.confirm.confirm')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  )
}

type FreeState =
  | { kind: 'idle' }
  | { kind: 'asking' }
  | { kind: 'running' }
  | { kind: 'done'; result: FreeResult }
  | { kind: 'alreadyDone' }
  | { kind: 'error'; message: string }

interface FreeCleanButtonProps {
  sessionId: string
  /** What the clean moved to the trash: items, and their bytes when known. */
  files: number
  bytes: number | null
  /** Told once the items were freed. */
  onFreed?: (result: FreeResult) => void
  /** Told when the services found the clean undone or freed already. */
  onAlreadyDone?: () => void
}

/**
 * The Free It Now button of one clean: asks first, frees once, then shows
 * the outcome in place of the button.
 */
export function FreeCleanButton({ sessionId, files, bytes, onFreed, onAlreadyDone }: FreeCleanButtonProps) {
  const { t } = useLocale()
  const [state, setState] = useState<FreeState>({ kind: 'idle' })
  const free = async () => {
    setState({ kind: 'running' })
    try {
      const result = await CleanerService.FreeClean(sessionId)
      setState({ kind: 'done', result })
      onFreed?.(result)
    } catch (e) {
      // Undone or freed meanwhile (another window, the schedule, the command
      // line): nothing is left to free, and nothing failed.
      if (errorKind(e) === 'alreadyDone') {
        setState({ kind: 'alreadyDone' })
        onAlreadyDone?.()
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
          <span>{t('free.running')}</span>
        </div>
      )
    case 'done':
      return <FreeResultView result={state.result} />
    case 'alreadyDone':
      return <p className="text-sm text-muted-foreground">{t('free.alreadyDone')}</p>
    default:
      return (
        <div className="flex flex-col items-center gap-2">
          <Button variant="outline" size="sm" className="gap-3.5" onClick={() => setState({ kind: 'asking' })}>
            <Eraser />
            {t('free.button')}
          </Button>
          {state.kind === 'error' && (
            <p role="alert" className="text-sm text-danger-text">
              {t('free.error', { reason: state.message })}
            </p>
          )}
          <ConfirmFreeDialog
            open={state.kind === 'asking'}
            files={files}
            bytes={bytes}
            onClose={() => setState({ kind: 'idle' })}
            onConfirm={() => void free()}
          />
        </div>
      )
  }
}
