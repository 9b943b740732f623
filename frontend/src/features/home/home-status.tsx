import { CalendarClock, HardDrive, History, Trash2 } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { LoadingLine } from '@/components/screen'
import { Card, CardContent } from '@/components/ui/card'
import { CleanerService, DriveService, ScheduleService } from '@/lib/bridge'
import { useCounted } from '@/lib/counted'
import { errorMessage } from '@/lib/errors'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import type { DriveState, InTrashTotal, ScheduleStatus, SessionSummary } from '@/lib/types'
import { DriveBar } from './drive-bar'
import { lastCleanOf, lastCleanState } from './last-clean'

type Loaded<T> = { kind: 'loading' } | { kind: 'error'; reason: string } | { kind: 'done'; value: T }

/** One answer of the services, kept as loading, failed or done. */
function useAnswer<T>(ask: () => Promise<T>): Loaded<T> {
  const [state, setState] = useState<Loaded<T>>({ kind: 'loading' })
  useLoad(
    // A service this side does not have fails like one that refuses.
    () => {
      try {
        return ask()
      } catch (e) {
        return Promise.reject(e)
      }
    },
    (value) => setState({ kind: 'done', value }),
    (e) => setState({ kind: 'error', reason: errorMessage(e) }),
  )
  return state
}

function StatusCard({ title, icon, children }: { title: string; icon: ReactNode; children: ReactNode }) {
  return (
    <Card className="gap-2 py-4" role="group" aria-label={title}>
      <CardContent className="flex flex-col gap-2 px-4">
        <h2 className="flex items-center gap-2 text-sm font-semibold">
          {icon}
          {title}
        </h2>
        {children}
      </CardContent>
    </Card>
  )
}

function Failed({ reason }: { reason: string }) {
  const { t } = useLocale()
  return <p className="text-sm text-muted-foreground">{t('home.status.error', { reason })}</p>
}

/** The drives, each with its free space; onOpenDrive (when given) opens one. */
export function DrivesCard({
  drives,
  onOpenDrive,
}: {
  drives: Loaded<DriveState[]>
  onOpenDrive?: (path: string) => void
}) {
  const { t } = useLocale()
  return (
    <StatusCard title={t('home.drives.title')} icon={<HardDrive aria-hidden="true" className="size-4" />}>
      {drives.kind === 'loading' && <LoadingLine text={t('home.drives.loading')} className="text-sm" />}
      {drives.kind === 'error' && <Failed reason={drives.reason} />}
      {drives.kind === 'done' &&
        (drives.value.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t('home.drives.none')}</p>
        ) : (
          <ul className="flex flex-col gap-3">
            {drives.value.map((d) => (
              <li key={d.path}>
                <DriveBar drive={d} onOpen={onOpenDrive} />
              </li>
            ))}
          </ul>
        ))}
    </StatusCard>
  )
}

/** The last clean: when, how much, and where its files are now. */
export function LastCleanCard({ history }: { history: Loaded<SessionSummary[]> }) {
  const { t, when, bytes } = useLocale()
  const counted = useCounted()
  const last = history.kind === 'done' ? lastCleanOf(history.value) : null
  const state = last ? lastCleanState(last) : null
  return (
    <StatusCard title={t('home.lastClean.title')} icon={<History aria-hidden="true" className="size-4" />}>
      {history.kind === 'loading' && <LoadingLine text={t('history.loading')} className="text-sm" />}
      {history.kind === 'error' && <Failed reason={history.reason} />}
      {history.kind === 'done' && !last && <p className="text-sm text-muted-foreground">{t('home.lastClean.none')}</p>}
      {last && state && (
        <>
          <p className="text-sm">
            {counted('home.lastClean.what', last.files, { when: when(last.startedAt), size: bytes(last.bytes) })}
          </p>
          <p className="text-sm text-muted-foreground">{t(state.key, { when: state.when ? when(state.when) : '' })}</p>
        </>
      )}
    </StatusCard>
  )
}

/** What Tidyhawk's cleans keep in the trash. */
export function TrashCard({ inTrash }: { inTrash: Loaded<InTrashTotal> }) {
  const { t, when, bytes } = useLocale()
  const counted = useCounted()
  return (
    <StatusCard title={t('home.trash.title')} icon={<Trash2 aria-hidden="true" className="size-4" />}>
      {inTrash.kind === 'loading' && <LoadingLine text={t('history.loading')} className="text-sm" />}
      {inTrash.kind === 'error' && <Failed reason={inTrash.reason} />}
      {inTrash.kind === 'done' &&
        (inTrash.value.cleans === 0 ? (
          <p className="text-sm text-muted-foreground">{t('home.trash.none')}</p>
        ) : (
          <>
            <p className="text-sm">{counted('home.trash.held', inTrash.value.cleans, { size: bytes(inTrash.value.bytes) })}</p>
            {inTrash.value.nextFreeAt && (
              <p className="text-sm text-muted-foreground">{t('home.trash.next', { when: when(inTrash.value.nextFreeAt) })}</p>
            )}
          </>
        ))}
    </StatusCard>
  )
}

/** The schedule's next run, only while it is on. */
export function NextRunCard({ schedule }: { schedule: ScheduleStatus }) {
  const { t, when } = useLocale()
  return (
    <StatusCard title={t('home.schedule.title')} icon={<CalendarClock aria-hidden="true" className="size-4" />}>
      {schedule.nextRun && <p className="text-sm">{t('home.schedule.next', { when: when(schedule.nextRun) })}</p>}
      {!schedule.every && <p className="text-sm">{t('home.schedule.lowOnly')}</p>}
      {schedule.nextCheck && (
        <p className="text-sm text-muted-foreground">{t('home.schedule.check', { when: when(schedule.nextCheck) })}</p>
      )}
    </StatusCard>
  )
}

/**
 * How the disk stands before any scan: the drives, the last clean, what waits
 * in the trash and the schedule's next run.
 */
export function HomeStatus({ onOpenDrive }: { onOpenDrive?: (path: string) => void }) {
  const drives = useAnswer(() => DriveService.Drives())
  const history = useAnswer(() => CleanerService.History())
  const inTrash = useAnswer(() => CleanerService.InTrash())
  const schedule = useAnswer(() => ScheduleService.Status())
  const scheduled = schedule.kind === 'done' && schedule.value.enabled ? schedule.value : null
  return (
    <div className="flex w-full max-w-3xl flex-col gap-3">
      <DrivesCard drives={drives} onOpenDrive={onOpenDrive} />
      <div className={scheduled ? 'grid gap-3 sm:grid-cols-3' : 'grid gap-3 sm:grid-cols-2'}>
        <LastCleanCard history={history} />
        <TrashCard inTrash={inTrash} />
        {scheduled && <NextRunCard schedule={scheduled} />}
      </div>
    </div>
  )
}
