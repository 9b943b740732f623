import { ScrollText, TriangleAlert } from 'lucide-react'
import { useState } from 'react'
import { LoadingLine, ScreenHeader } from '@/components/screen'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Card, CardContent } from '@/components/ui/card'
import { FreeCleanButton, TrashState } from '@/components/free'
import { UndoCleanButton } from '@/components/undo'
import { CleanerService } from '@/lib/bridge'
import { useCounted } from '@/lib/counted'
import { errorMessage } from '@/lib/errors'
import { formatBytes, formatCount, readableTime } from '@/lib/format'
import { isTextKey } from '@/lib/i18n'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import type { LogEntry, SessionSummary } from '@/lib/types'

type Loaded<T> = { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'done'; value: T }

/** The past cleans, undos and freeings, newest first; each opens its log, a clean may be undone or freed. */
export function HistoryView({ onBack }: { onBack: () => void }) {
  const { t } = useLocale()
  const [history, setHistory] = useState<Loaded<SessionSummary[]>>({ kind: 'loading' })

  const { reload } = useLoad(
    () => CleanerService.History(),
    (list) => setHistory({ kind: 'done', value: Array.isArray(list) ? list : [] }),
    (e) => setHistory({ kind: 'error', message: errorMessage(e) }),
  )

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4">
      <ScreenHeader title={t('history.title')} backLabel={t('history.back')} onBack={onBack} />
      {history.kind === 'loading' && (
        <LoadingLine text={t('history.loading')} />
      )}
      {history.kind === 'error' && (
        <p role="alert" className="text-sm text-danger-text">
          {t('history.error', { reason: history.message })}
        </p>
      )}
      {history.kind === 'done' && history.value.length === 0 && (
        <p className="text-muted-foreground">{t('history.empty')}</p>
      )}
      {history.kind === 'done' && history.value.length > 0 && (
        <ul className="flex flex-col gap-3" aria-label={t('history.title')}>
          {history.value.map((s) => (
            <li key={s.sessionId} aria-label={s.sessionId}>
              <SessionCard session={s} startedAt={startedAt(history.value)} onChanged={reload} />
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}

/** When each session of the list started, by its id. */
const startedAtOf = new WeakMap<SessionSummary[], Map<string, string>>()
function startedAt(list: SessionSummary[]): Map<string, string> {
  let m = startedAtOf.get(list)
  if (!m) {
    m = new Map(list.map((s) => [s.sessionId, s.startedAt]))
    startedAtOf.set(list, m)
  }
  return m
}

// How many rule names a session shows before "and N more".
const shownRules = 2

function SessionCard({
  session: s,
  startedAt,
  onChanged,
}: {
  session: SessionSummary
  startedAt: Map<string, string>
  onChanged: () => void
}) {
  const { t, tLoose, tn, bytes, when, locale } = useLocale()
  const [allRules, setAllRules] = useState(false)
  const counted = useCounted()
  const [logOpen, setLogOpen] = useState(false)
  // Set once an undo or a freeing ran from this card: its outcome stays in
  // view after the reloaded history no longer offers it.
  const [undoShown, setUndoShown] = useState(false)
  const [freeShown, setFreeShown] = useState(false)
  const freed = s.freed === true
  // An undo or a freeing names its clean by when it ran, while the history
  // still holds it; else by its id.
  const ofClean = (id: string | null | undefined, key: 'history.undoOf' | 'history.freeOf') => {
    const at = id ? startedAt.get(id) : undefined
    if (at) return t(key === 'history.undoOf' ? 'history.undoOfWhen' : 'history.freeOfWhen', { when: when(at) })
    return t(key, { session: id ?? '' })
  }
  const names = s.rules.map((id) => tLoose(`rule.${id}.name`))
  const folded = !allRules && names.length > shownRules + 1
  const rules =
    s.kind === 'undo'
      ? ofClean(s.undoOf, 'history.undoOf')
      : s.kind === 'free'
        ? ofClean(s.freeOf, 'history.freeOf')
        : names.length === 0
          ? t('history.rules.none')
          : folded
            ? tn('history.rules.more', names.length - shownRules, {
                names: names.slice(0, shownRules).join(', '),
                count: formatCount(names.length - shownRules, locale),
              })
            : names.join(', ')
  // What the clean put in the trash, while it is there: until when, or freed.
  const inTrash = s.kind === 'clean' && s.trashed > 0 && !s.undone && (freed || s.undoable)
  const undoOffered = (s.undoable && !freed && !freeShown) || undoShown
  const freeOffered = (s.freeable === true && !undoShown) || freeShown
  return (
    <Card>
      <CardContent className="flex flex-col gap-2 py-4">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium" title={readableTime(s.startedAt)}>
            {when(s.startedAt)}
          </span>
          {s.cancelled && <Badge variant="outline">{t('history.cancelled')}</Badge>}
          {!s.ended && !s.cancelled && <Badge variant="outline">{t('history.unended')}</Badge>}
          {s.scheduled === true && <Badge variant="secondary">{t('history.scheduled')}</Badge>}
          {s.undone && <Badge>{t('history.undone')}</Badge>}
          {freed && <Badge>{t('history.freed')}</Badge>}
        </div>
        <p className="text-sm">
          {rules}
          {folded && (
            <>
              {' '}
              <button
                type="button"
                className="text-sm underline underline-offset-2 text-muted-foreground hover:text-foreground"
                onClick={() => setAllRules(true)}
              >
                {t('history.rules.showAll')}
              </button>
            </>
          )}
        </p>
        <p className="text-sm text-muted-foreground">
          {counted('history.files', s.files, { size: bytes(s.bytes) })}
          {s.errors > 0 && <span className="text-notice-text"> · {counted('history.errors', s.errors)}</span>}
        </p>
        {inTrash && <TrashState freed={freed} freedAt={s.freedAt} trashUntil={s.trashUntil} />}
        {s.deleted > 0 && (
          <p className="flex items-center gap-1.5 text-sm text-notice-text">
            <TriangleAlert className="size-4 shrink-0" />
            {counted('history.deletedForGood', s.deleted)}
          </p>
        )}
        {s.readError && (
          <p role="alert" className="text-sm text-danger-text">
            {t('history.unreadable', { reason: s.readError })}
          </p>
        )}
        <div className="flex flex-wrap items-start gap-3">
          {!s.readError && (
            <Button variant="ghost" size="sm" className="gap-2.5" onClick={() => setLogOpen((o) => !o)}>
              <ScrollText />
              {logOpen ? t('history.hideLog') : t('history.showLog')}
            </Button>
          )}
          {undoOffered && (
            <UndoCleanButton
              sessionId={s.sessionId}
              onUndone={() => {
                setUndoShown(true)
                onChanged()
              }}
              onAlreadyDone={onChanged}
            />
          )}
          {freeOffered && (
            <FreeCleanButton
              sessionId={s.sessionId}
              files={s.trashed}
              // The bytes are the trash's share only when nothing was deleted outright.
              bytes={s.deleted === 0 ? s.bytes : null}
              onFreed={() => {
                setFreeShown(true)
                onChanged()
              }}
              onAlreadyDone={onChanged}
            />
          )}
        </div>
        {logOpen && <SessionLogView sessionId={s.sessionId} />}
      </CardContent>
    </Card>
  )
}

/** Entries fetched at a time: a log of a million items opens as fast as a short one. */
export const LOG_PAGE = 100

type LogShown = { entries: LogEntry[]; total: number }

function SessionLogView({ sessionId }: { sessionId: string }) {
  const { t, locale } = useLocale()
  const counted = useCounted()
  const [log, setLog] = useState<Loaded<LogShown>>({ kind: 'loading' })
  // The next page being fetched, or why it could not be.
  const [more, setMore] = useState<{ busy: boolean; error: string | null }>({ busy: false, error: null })
  const { live } = useLoad(
    () => CleanerService.SessionLogPage(sessionId, 0, LOG_PAGE),
    (page) => setLog({ kind: 'done', value: { entries: page.entries ?? [], total: page.total ?? 0 } }),
    (e) => setLog({ kind: 'error', message: errorMessage(e) }),
    [sessionId],
  )

  if (log.kind === 'loading')
    return (
      <LoadingLine className="text-sm" text={t('history.log.loading')} />
    )
  if (log.kind === 'error')
    return (
      <p role="alert" className="text-sm text-danger-text">
        {t('history.log.error', { reason: log.message })}
      </p>
    )
  const { entries, total } = log.value
  if (entries.length === 0) return <p className="text-sm text-muted-foreground">{t('history.log.empty')}</p>

  const showMore = () => {
    setMore({ busy: true, error: null })
    CleanerService.SessionLogPage(sessionId, entries.length, LOG_PAGE).then(
      (page) => {
        if (!live()) return
        const next = page.entries ?? []
        setLog((l) =>
          l.kind === 'done'
            ? {
                kind: 'done',
                // A page that brings nothing ends the paging (the log shrank).
                value: { entries: [...l.value.entries, ...next], total: next.length > 0 ? page.total : l.value.entries.length },
              }
            : l,
        )
        setMore({ busy: false, error: null })
      },
      (e: unknown) => live() && setMore({ busy: false, error: errorMessage(e) }),
    )
  }
  return (
    <div className="flex flex-col gap-2">
      <ol aria-label={t('history.log.title', { session: sessionId })} className="flex flex-col gap-1 text-xs">
        {entries.map((e, i) => (
          <LogLine key={i} entry={e} />
        ))}
      </ol>
      {total > entries.length && (
        <div className="flex flex-wrap items-center gap-3 text-xs">
          <span className="text-muted-foreground">
            {counted('history.log.shown', total, { shown: formatCount(entries.length, locale) })}
          </span>
          <Button variant="outline" size="sm" disabled={more.busy} onClick={showMore}>
            {t('history.log.more')}
          </Button>
        </div>
      )}
      {more.error !== null && (
        <p role="alert" className="text-sm text-danger-text">
          {t('history.log.error', { reason: more.error })}
        </p>
      )}
    </div>
  )
}

function LogLine({ entry: e }: { entry: LogEntry }) {
  const { tLoose, locale } = useLocale()
  const counted = useCounted()
  const key = `log.action.${e.action}`
  const action = isTextKey(key) ? tLoose(key, { session: e.session ?? '' }) : e.action
  const sized =
    e.action === 'trashed' ||
    e.action === 'deleted' ||
    e.action === 'deleted_partly' ||
    e.action === 'restored' ||
    e.action === 'freed'
  const closing = e.action === 'session_end' || e.action === 'session_cancelled'
  const parts: string[] = []
  if (sized || closing) parts.push(counted('log.files', e.files ?? 0, { size: formatBytes(e.size ?? 0, locale) }))
  if (e.error) parts.push(e.error)
  return (
    <li className="flex flex-col rounded border px-2 py-1">
      <span className="flex flex-wrap gap-x-2">
        <span className="text-muted-foreground">{readableTime(e.timestamp ?? '')}</span>
        <span className={e.action === 'error' ? 'font-medium text-danger-text' : 'font-medium'}>{action}</span>
        {e.rule && <span className="text-muted-foreground">{tLoose(`rule.${e.rule}.name`)}</span>}
      </span>
      {e.path && <span className="font-mono break-all">{e.path}</span>}
      {parts.length > 0 && <span className="text-muted-foreground">{parts.join(' · ')}</span>}
    </li>
  )
}
