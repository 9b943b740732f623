import { CircleCheck, History, House, RefreshCw, ShieldCheck, Trash2, TriangleAlert, X } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/cn'
import { Card, CardContent } from '@/components/ui/card'
import { ProgressBar } from '@/components/ui/progress'
import { Spinner } from '@/components/ui/spinner'
import { landing, landingRing } from '@/app/focus'
import { FreeCleanButton, TrashState } from '@/components/free'
import { UndoCleanButton, UndoneNote } from '@/components/undo'
import { ErrorDetails, useCauseWords } from '@/components/error-words'
import { PathText } from '@/components/path-text'
import { CleanerService } from '@/lib/bridge'
import { causeOf } from '@/lib/error-words'
import { displayPath, useHome } from '@/lib/paths'
import { formatBytes, formatCount, formatDuration } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { CleanFailure, CleanProgress, CleanResult, FreeResult } from '@/lib/types'
import { SpaceTable } from './space-table'

function CenteredCard({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className="flex min-h-full flex-1 items-center justify-center">
      <Card className="w-full max-w-lg">
        <CardContent className={className}>{children}</CardContent>
      </Card>
    </div>
  )
}

export function CleanProgressCard({ progress, onCancel }: { progress: CleanProgress | null; onCancel: () => void }) {
  const { t, tn, locale } = useLocale()
  const home = useHome()
  const done = progress?.filesDone ?? 0
  const total = progress?.filesTotal ?? 0
  return (
    <CenteredCard className="flex flex-col gap-4 pt-6">
      <div
        tabIndex={-1}
        {...landing}
        className={cn('flex items-center justify-center gap-2 text-muted-foreground', landingRing)}
      >
        <Spinner />
        <span>{t('clean.progress')}</span>
      </div>
      <ProgressBar value={progress?.percent ?? 0} label={t('clean.progress.label')} />
      {/* Announced as it changes, politely: files done and room freed. */}
      <div role="status" className="flex items-center justify-between text-xs text-muted-foreground">
        <span>
          {tn('clean.progress.files', total, { done: formatCount(done, locale), total: formatCount(total, locale) })}
        </span>
        <span>{t('clean.progress.freed', { size: formatBytes(progress?.bytesCleaned ?? 0, locale) })}</span>
      </div>
      <p className="h-4 overflow-hidden text-center text-xs leading-4 whitespace-nowrap text-muted-foreground">
        {displayPath(progress?.currentPath ?? '', home, 56)}
      </p>
      <Button variant="ghost" size="sm" className="gap-2.5 self-center text-muted-foreground" onClick={onCancel}>
        <X />
        {t('clean.cancel')}
      </Button>
    </CenteredCard>
  )
}

// Paths shown under each cause; the session log holds the rest.
const shownFailurePaths = 5

/** A failure's cause in the user's words, without a final full stop (a count follows it). */
function useFailureWords(): (f: CleanFailure) => string {
  const words = useCauseWords()
  return (f) => words(causeOf({ code: f.code })).replace(/\.$/, '')
}

interface CleanResultCardProps {
  result: CleanResult
  onDone: () => void
  /** Opens the history of past cleans; no button without it. */
  onHistory?: () => void
  /** Takes the summary as it stands after an undo or a freeing (free space after it, freed, undone). */
  onChanged?: (result: CleanResult) => void
}

/** The summary once its items were freed: no longer in the trash, and each drive's free space after it. */
function withFreed(result: CleanResult, freed: FreeResult): CleanResult {
  const after = new Map((Array.isArray(freed.drives) ? freed.drives : []).map((d) => [d.drive, d]))
  const drives = (result.drives ?? []).map((d) => {
    const now = after.get(d.drive)
    return now ? { ...d, freeAfter: now.freeAfter } : d
  })
  const { trashUntil: _gone, ...rest } = result
  return {
    ...rest,
    freedBy: freed.sessionId,
    ...(freed.freedAt ? { freedAt: freed.freedAt } : {}),
    ...(result.drives ? { drives } : {}),
  }
}

export function CleanResultCard({ result, onDone, onHistory, onChanged }: CleanResultCardProps) {
  const { t, tn, locale } = useLocale()
  // Set once an undo or a freeing ran from this summary: its outcome stays
  // in view once the summary no longer offers it.
  const [undoShown, setUndoShown] = useState(false)
  const [freeShown, setFreeShown] = useState(false)
  // The services' summary of this clean as it stands now: undone or freed,
  // by this page or another, and the free space after it.
  const refresh = () => {
    if (!onChanged) return
    const sessionId = result.sessionId
    Promise.resolve()
      .then(() => CleanerService.LastClean())
      .then((last) => {
        if (last && typeof last === 'object' && last.sessionId === sessionId) onChanged(last)
      })
      .catch(() => {})
  }
  const count = (n: number) => formatCount(n, locale)
  const cause = useFailureWords()
  const failures = (result.failures ?? []).filter((f) => f && f.files > 0)
  const errors = result.errors > 0
  // Files that changed or went between the scan and the clean are no errors,
  // but the clean did not go as shown: never a success headline then.
  const problems = errors || failures.length > 0
  const drives = Array.isArray(result.drives) ? result.drives.filter((d) => d && typeof d.drive === 'string') : []
  // What went to the trash rather than being deleted outright: only the
  // deleted share gives room back now.
  const deletedFiles = Math.max(0, Math.min(result.filesDeleted ?? 0, result.filesRemoved))
  const trashFiles = result.filesRemoved - deletedFiles
  const trashShare = result.bytesFreed - result.bytesReclaimed
  // What this clean put in the trash can be undone or freed while it is there.
  const holdsTrash = trashFiles > 0 && result.sessionId !== ''
  const undone = Boolean(result.undoneBy)
  const freed = Boolean(result.freedBy || result.freedAt)
  const title = result.cancelled
    ? t('clean.complete.cancelledTitle')
    : problems
      ? t('clean.complete.problemsTitle')
      : t('clean.complete.title')
  return (
    <CenteredCard className="flex flex-col items-center gap-5 py-10 text-center">
      {problems ? (
        <TriangleAlert className="size-16 text-notice" />
      ) : (
        <CircleCheck className="size-16 text-success" />
      )}
      <h2 tabIndex={-1} className={cn('text-3xl font-bold', problems ? 'text-notice-text' : 'text-success-text', landingRing)}>
        {title}
      </h2>
      <p className="text-lg text-muted-foreground">
        {tn('clean.complete.summary', result.filesRemoved, {
          size: formatBytes(result.bytesFreed, locale),
          count: count(result.filesRemoved),
          duration: formatDuration(result.duration, locale),
        })}
      </p>
      {errors && (
        <p className="text-base font-medium">
          {tn('clean.complete.partial', result.filesRemoved + result.errors, {
            removed: count(result.filesRemoved),
            total: count(result.filesRemoved + result.errors),
            failed: count(result.errors),
          })}
        </p>
      )}
      {(trashFiles > 0 || trashShare > 0) && (
        <div className="flex flex-col items-center gap-3 rounded-lg border bg-muted/40 p-4">
          <p className="text-sm font-medium">
            {tn('clean.complete.trashed', trashFiles, { count: count(trashFiles), size: formatBytes(trashShare, locale) })}
          </p>
          {trashShare > 0 && !freed && (
            <p className="text-sm text-muted-foreground">
              {t('clean.complete.trashNote', { size: formatBytes(trashShare, locale) })}
            </p>
          )}
          {holdsTrash && !undone && <TrashState freed={freed} freedAt={result.freedAt} trashUntil={result.trashUntil} />}
          <Button
            variant="outline"
            size="sm"
            className="gap-3.5"
            onClick={() => void CleanerService.OpenTrash().catch(() => {})}
          >
            <Trash2 />
            {t('clean.complete.openTrash')}
          </Button>
          {holdsTrash && (
            <div className="flex flex-wrap items-start justify-center gap-3">
              {undone && !undoShown && <UndoneNote />}
              {((!undone && !freed && !freeShown) || undoShown) && (
                <UndoCleanButton
                  sessionId={result.sessionId}
                  onUndone={() => {
                    setUndoShown(true)
                    refresh()
                  }}
                  onAlreadyDone={onChanged ? refresh : undefined}
                />
              )}
              {((!undone && !freed && !undoShown) || freeShown) && (
                <FreeCleanButton
                  sessionId={result.sessionId}
                  files={trashFiles}
                  bytes={trashShare > 0 ? trashShare : null}
                  onFreed={(freedResult) => {
                    setFreeShown(true)
                    onChanged?.(withFreed(result, freedResult))
                    refresh()
                  }}
                  onAlreadyDone={refresh}
                />
              )}
            </div>
          )}
        </div>
      )}
      {(deletedFiles > 0 || result.bytesReclaimed > 0) && (
        <p className="text-sm font-medium">
          {tn('clean.complete.deleted', deletedFiles, {
            count: count(deletedFiles),
            size: formatBytes(result.bytesReclaimed, locale),
          })}
        </p>
      )}
      {drives.length > 0 && (
        <SpaceTable
          columns={[
            { label: t('clean.complete.space.before') },
            { label: t('clean.complete.space.after'), className: 'font-semibold' },
          ]}
          rows={drives.map((d) => ({ drive: d.drive, bytes: [d.freeBefore, d.freeAfter] }))}
        />
      )}
      {errors && failures.length === 0 && (
        <p className="text-sm text-notice-text">{tn('clean.complete.errors', result.errors, { count: count(result.errors) })}</p>
      )}
      {failures.length > 0 && (
        <section
          aria-label={t('clean.complete.failuresTitle')}
          className="flex w-full flex-col gap-3 rounded-lg border border-notice/40 p-4 text-left"
        >
          <h3 className="text-sm font-semibold">{t('clean.complete.failuresTitle')}</h3>
          {failures.map((f, i) => {
            const paths = (f.paths ?? []).slice(0, shownFailurePaths)
            const more = f.files - paths.length
            return (
              <div key={`${i}:${f.reason}`} className="flex flex-col gap-1">
                <p className="text-sm font-medium">
                  {tn('clean.complete.failureReason', f.files, { reason: cause(f), count: count(f.files) })}
                </p>
                <ul className="flex flex-col gap-0.5 pl-3 text-xs text-muted-foreground">
                  {paths.map((p, j) => (
                    <li key={j}>
                      <PathText path={p} />
                    </li>
                  ))}
                  {more > 0 && (
                    <li>{t('clean.complete.morePaths', { count: count(more) })}</li>
                  )}
                </ul>
                <ErrorDetails raw={f.reason} className="pl-3" />
              </div>
            )
          })}
          <p className="text-xs text-muted-foreground">
            {t('clean.complete.logNote', { session: result.sessionId })}
          </p>
        </section>
      )}
      {result.logError && (
        <p role="alert" className="text-sm text-notice-text">
          {t('clean.complete.logIncomplete', { reason: result.logError })}
        </p>
      )}
      <div className="flex flex-wrap justify-center gap-3">
        <Button variant="outline" size="lg" className="h-12 gap-4 text-base font-medium" onClick={onDone}>
          <House />
          {t('clean.complete.backHome')}
        </Button>
        {onHistory && (
          <Button variant="ghost" size="lg" className="h-12 gap-4 text-base font-medium" onClick={onHistory}>
            <History />
            {t('history.button')}
          </Button>
        )}
      </div>
    </CenteredCard>
  )
}

interface CleanErrorCardProps {
  message: string
  onRetry: () => void
  onBack: () => void
}

export function CleanErrorCard({ message, onRetry, onBack }: CleanErrorCardProps) {
  const { t } = useLocale()
  return (
    <CenteredCard className="flex flex-col items-center gap-5 py-10 text-center">
      <TriangleAlert className="size-14 text-destructive" />
      <h2 tabIndex={-1} className={cn('text-2xl font-bold', landingRing)}>
        {t('clean.error.title')}
      </h2>
      <p className="text-sm text-muted-foreground">{t('clean.error.words')}</p>
      <ErrorDetails raw={message} className="max-w-full text-left" />
      <div className="flex justify-center gap-3">
        <Button size="lg" className="gap-4" onClick={onRetry}>
          <RefreshCw />
          {t('clean.error.retry')}
        </Button>
        <Button variant="outline" size="lg" className="gap-4" onClick={onBack}>
          <House />
          {t('clean.complete.backHome')}
        </Button>
      </div>
    </CenteredCard>
  )
}

export function AllCleanCard({ onBack }: { onBack: () => void }) {
  const { t } = useLocale()
  return (
    <CenteredCard className="flex flex-col items-center gap-5 py-14 text-center">
      <ShieldCheck className="size-20 text-success" />
      <h2 tabIndex={-1} className={cn('text-3xl font-bold text-success-text', landingRing)}>
        {t('results.allClean.title')}
      </h2>
      <p className="px-4 text-lg text-muted-foreground">{t('results.allClean.subtitle')}</p>
      <Button variant="outline" size="lg" className="mt-2 h-12 gap-4 text-base font-medium" onClick={onBack}>
        <House />
        {t('results.allClean.backHome')}
      </Button>
    </CenteredCard>
  )
}

export function NoResultsPanel({ onBack }: { onBack: () => void }) {
  const { t } = useLocale()
  return (
    <div className="flex min-h-full flex-1 flex-col items-center justify-center gap-3 text-muted-foreground">
      <p className="text-lg">{t('results.noResults')}</p>
      <Button size="lg" onClick={onBack}>
        {t('results.scanNow')}
      </Button>
    </div>
  )
}
