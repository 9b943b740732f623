import { CalendarClock } from 'lucide-react'
import { useId, useState } from 'react'
import { LoadingLine } from '@/components/screen'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { LockedNote } from '@/lib/policy'
import { Spinner } from '@/components/ui/spinner'
import { ScheduleService } from '@/lib/bridge'
import { cn } from '@/lib/cn'
import { useCounted } from '@/lib/counted'
import { errorMessage } from '@/lib/errors'
import { formatBytes } from '@/lib/format'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import type { ScheduleEvery, ScheduleStatus } from '@/lib/types'
import {
  checkSchedule,
  scheduleDraftOf,
  scheduleFieldOfReason,
  scheduleRequestOf,
  type ScheduleDraft,
  type ScheduleError,
  type ScheduleErrors,
  type ScheduleField,
} from './schedule-draft'
import { errorClass, inputClass, Section } from './section'

type Loaded = { kind: 'loading' } | { kind: 'error'; reason: string } | { kind: 'ready'; status: ScheduleStatus }

const everyChoices: (ScheduleEvery | 'none')[] = ['day', 'week', 'month', 'none']

function ScheduleMessage({ id, error }: { id?: string; error: ScheduleError | undefined }) {
  const { t } = useLocale()
  if (!error) return null
  const text =
    error.kind === 'percent'
      ? t('settings.schedule.error.percent')
      : error.kind === 'none'
        ? t('settings.schedule.error.none')
        : t('settings.refused', { reason: error.reason })
  return (
    <p id={id} role="alert" className={errorClass}>
      {text}
    </p>
  )
}

/**
 * The schedule: on or off, how often, the low-space threshold, and the last
 * scheduled clean. Applied through ScheduleService at once, apart from the
 * settings file's Save.
 */
export function ScheduleCard() {
  const { t, locale, when } = useLocale()
  const counted = useCounted()
  const onId = useId()
  const everyId = useId()
  const percentId = useId()
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' })
  const [draft, setDraft] = useState<ScheduleDraft>({ on: false, every: 'week', percent: '' })
  const [errors, setErrors] = useState<ScheduleErrors>({})
  const [outcome, setOutcome] = useState<'idle' | 'applying' | 'applied' | 'stopped'>('idle')

  useLoad(
    () => ScheduleService.Status(),
    (status) => {
      setDraft(scheduleDraftOf(status))
      setLoaded({ kind: 'ready', status })
    },
    (e) => setLoaded({ kind: 'error', reason: errorMessage(e) }),
  )

  const edit = (field: ScheduleField, change: (d: ScheduleDraft) => ScheduleDraft) => {
    setDraft(change)
    setErrors((e) => {
      const rest: ScheduleErrors = { ...e }
      delete rest[field]
      delete rest.form
      // A threshold can settle the "choose one" error as well.
      if (field === 'percent' && rest.every?.kind === 'none') delete rest.every
      return rest
    })
    setOutcome('idle')
  }

  const apply = async () => {
    if (loaded.kind !== 'ready' || outcome === 'applying') return
    const found = checkSchedule(draft)
    if (Object.keys(found).length > 0) {
      setErrors(found)
      return
    }
    setErrors({})
    setOutcome('applying')
    try {
      const status = draft.on
        ? await ScheduleService.Enable(scheduleRequestOf(draft, loaded.status.rules))
        : await ScheduleService.Disable()
      setLoaded({ kind: 'ready', status })
      setDraft(scheduleDraftOf(status))
      setOutcome(status.enabled ? 'applied' : 'stopped')
    } catch (e) {
      const reason = errorMessage(e)
      setErrors({ [scheduleFieldOfReason(reason)]: { kind: 'refused', reason } })
      setOutcome('idle')
    }
  }

  const describedBy = (id: string, error: ScheduleError | undefined, hint = false) =>
    [hint ? `${id}-hint` : '', error ? `${id}-error` : ''].filter(Boolean).join(' ') || undefined

  return (
    <Section title={t('settings.schedule')} hint={t('settings.schedule.hint')}>
      {loaded.kind === 'loading' && <LoadingLine text={t('settings.schedule.loading')} />}
      {loaded.kind === 'error' && (
        <p role="alert" className={errorClass}>
          {t('settings.schedule.loadError', { reason: loaded.reason })}
        </p>
      )}
      {loaded.kind === 'ready' && (
        <>
          <div className="flex items-center gap-3">
            <Checkbox
              id={onId}
              checked={draft.on || !!loaded.status.lockedBy}
              disabled={!!loaded.status.lockedBy}
              onCheckedChange={(on) => edit('form', (d) => ({ ...d, on: on === true }))}
            />
            <label htmlFor={onId} className="text-sm font-medium">
              {t('settings.schedule.on')}
            </label>
            {loaded.status.lockedBy && <LockedNote />}
          </div>
          <div className="flex flex-col gap-1.5">
            <label htmlFor={everyId} className="text-sm font-medium">
              {t('settings.schedule.every')}
            </label>
            <select
              id={everyId}
              className={cn(inputClass, 'w-64')}
              value={draft.every}
              disabled={!draft.on}
              aria-invalid={errors.every ? true : undefined}
              aria-describedby={describedBy(everyId, errors.every)}
              onChange={(e) => edit('every', (d) => ({ ...d, every: e.target.value as ScheduleDraft['every'] }))}
            >
              {everyChoices.map((c) => (
                <option key={c} value={c}>
                  {t(`settings.schedule.every.${c}`)}
                </option>
              ))}
            </select>
            <ScheduleMessage id={`${everyId}-error`} error={errors.every} />
          </div>
          <div className="flex flex-col gap-1.5">
            <label htmlFor={percentId} className="text-sm font-medium">
              {t('settings.schedule.percent')}
            </label>
            <input
              id={percentId}
              type="text"
              inputMode="numeric"
              className={cn(inputClass, 'w-32')}
              value={draft.percent}
              disabled={!draft.on}
              aria-invalid={errors.percent ? true : undefined}
              aria-describedby={describedBy(percentId, errors.percent, true)}
              onChange={(e) => edit('percent', (d) => ({ ...d, percent: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault()
                  void apply()
                }
              }}
            />
            <p id={`${percentId}-hint`} className="text-xs text-muted-foreground">
              {t('settings.schedule.percent.hint')}
            </p>
            <ScheduleMessage id={`${percentId}-error`} error={errors.percent} />
          </div>
          <p className="flex items-center gap-1.5 text-sm text-muted-foreground">
            <CalendarClock className="size-4 shrink-0" />
            {loaded.status.lastRun
              ? counted('settings.schedule.lastRun', loaded.status.lastRun.files, {
                  date: when(loaded.status.lastRun.startedAt),
                  size: formatBytes(loaded.status.lastRun.bytes, locale),
                })
              : t('settings.schedule.never')}
          </p>
          {loaded.status.enabled && loaded.status.active === false && (
            <p className="text-sm text-notice-text">{t('settings.schedule.inactive')}</p>
          )}
          <div className="flex flex-wrap items-center gap-3">
            <Button
              variant="outline"
              className="gap-2.5"
              disabled={outcome === 'applying'}
              onClick={() => void apply()}
            >
              {outcome === 'applying' && <Spinner />}
              {outcome === 'applying' ? t('settings.schedule.applying') : t('settings.schedule.apply')}
            </Button>
            <div aria-live="polite" className="text-sm text-muted-foreground">
              {outcome === 'applied' && t('settings.schedule.applied')}
              {outcome === 'stopped' && t('settings.schedule.stopped')}
            </div>
          </div>
          <ScheduleMessage error={errors.form} />
        </>
      )}
    </Section>
  )
}
