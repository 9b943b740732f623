import { CalendarClock } from 'lucide-react'
import { useRef, useState } from 'react'
import { LoadingLine } from '@/components/screen'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { RiskBadge } from '@/components/risk-badge'
import { ScheduleService } from '@/lib/bridge'
import { cn } from '@/lib/cn'
import { useCounted } from '@/lib/counted'
import { errorMessage } from '@/lib/errors'
import { formatBytes } from '@/lib/format'
import { isTextKey } from '@/lib/i18n'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import type { CatalogueRule, ScheduleEvery, ScheduleStatus } from '@/lib/types'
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
import { SaveMark, SettingRow, type SaveState } from './setting-row'

type Loaded = { kind: 'loading' } | { kind: 'error'; reason: string } | { kind: 'ready'; status: ScheduleStatus }

const everyChoices: (ScheduleEvery | 'none')[] = ['day', 'week', 'month', 'none']

/** A row of the schedule: the switch, how often, the threshold, the rules. */
type Row = 'on' | 'every' | 'percent' | 'rules'

/** The rules a schedule cleans: its own list, else the default set. */
export function scheduleRulesOf(status: ScheduleStatus): string[] {
  return status.rules.length > 0 ? status.rules : status.defaultRules
}

/** The list to send when a rule is ticked or unticked; [] (the default set) when it comes back to that. */
export function toggledRules(status: ScheduleStatus, id: string, on: boolean): string[] {
  const now = scheduleRulesOf(status)
  const next = on ? (now.includes(id) ? now : [...now, id]) : now.filter((r) => r !== id)
  const same = next.length === status.defaultRules.length && status.defaultRules.every((r) => next.includes(r))
  return same ? [] : next
}

/**
 * The schedule: on or off, how often, the low-space threshold, which rules,
 * the next and the last scheduled clean. Each control saves itself, as the
 * settings' do: the system's scheduler is changed at once (Enable or
 * Disable), and the row says Saved or why not. The fields wait while the
 * schedule is off.
 */
export function ScheduleCard({ catalogue }: { catalogue?: CatalogueRule[] } = {}) {
  const { t, tLoose, locale, when } = useLocale()
  const counted = useCounted()
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' })
  const [draft, setDraft] = useState<ScheduleDraft>({ on: false, every: 'week', percent: '' })
  const [errors, setErrors] = useState<ScheduleErrors & { rules?: ScheduleError }>({})
  const [saves, setSaves] = useState<Partial<Record<Row, SaveState>>>({})
  const [busy, setBusy] = useState(false)

  useLoad(
    () => ScheduleService.Status(),
    (status) => {
      setDraft(scheduleDraftOf(status))
      setLoaded({ kind: 'ready', status })
    },
    (e) => setLoaded({ kind: 'error', reason: errorMessage(e) }),
  )

  const forget = (field: ScheduleField | 'rules') =>
    setErrors((e) => {
      const rest = { ...e }
      delete rest[field]
      delete rest.form
      // A threshold can settle the "choose one" error as well.
      if (field === 'percent' && rest.every?.kind === 'none') delete rest.every
      return rest
    })

  // Saves one after another, in the order made; only the newest one's
  // answer resets the fields (an older answer would undo a newer choice).
  const queue = useRef<Promise<void>>(Promise.resolve())
  const latest = useRef(0)

  // Saves the schedule as `next` has it (with `rules`), for the row changed.
  const save = (row: Row, next: ScheduleDraft, rules?: string[]) => {
    if (loaded.kind !== 'ready') return
    const status = loaded.status
    const found = checkSchedule(next)
    if (Object.keys(found).length > 0) {
      setErrors(found)
      setSaves({})
      return
    }
    // Off and already off: nothing to do.
    if (!next.on && !status.enabled) return
    const mine = ++latest.current
    setErrors({})
    setSaves({ [row]: 'saving' })
    setBusy(true)
    queue.current = queue.current.then(async () => {
      try {
        const after = next.on
          ? await ScheduleService.Enable(scheduleRequestOf(next, rules ?? status.rules))
          : await ScheduleService.Disable()
        setLoaded({ kind: 'ready', status: after })
        if (mine !== latest.current) return
        // A threshold typed meanwhile stays as typed, to be saved when left.
        setDraft((d) => {
          const fresh = scheduleDraftOf(after)
          return row === 'percent' || !after.enabled ? fresh : { ...fresh, percent: d.percent }
        })
        setSaves({ [row]: 'saved' })
      } catch (e) {
        const reason = errorMessage(e)
        // The rules' refusals go to the rules; a reason that names no field to the row changed.
        const named = /^rules\b/.test(reason) ? 'rules' : scheduleFieldOfReason(reason)
        const at = named === 'form' ? (row === 'on' ? 'form' : row) : named
        setErrors({ [at]: { kind: 'refused', reason } })
        setSaves({})
      } finally {
        if (mine === latest.current) setBusy(false)
      }
    })
  }

  const change = (row: Row, field: ScheduleField | 'rules', next: ScheduleDraft, rules?: string[]) => {
    setDraft(next)
    forget(field)
    save(row, next, rules)
  }

  const message = (error: ScheduleError | undefined): string | undefined =>
    !error
      ? undefined
      : error.kind === 'percent'
        ? t('settings.schedule.error.percent')
        : error.kind === 'none'
          ? t('settings.schedule.error.none')
          : t('settings.refused', { reason: error.reason })

  const ruleName = (id: string, fallback: string) => {
    const key = `rule.${id}.name`
    return isTextKey(key) ? tLoose(key) : fallback || id
  }

  return (
    <Section title={t('settings.schedule')} hint={t('settings.schedule.plain')}>
      {loaded.kind === 'loading' && <LoadingLine text={t('settings.schedule.loading')} />}
      {loaded.kind === 'error' && (
        <p role="alert" className={errorClass}>
          {t('settings.schedule.loadError', { reason: loaded.reason })}
        </p>
      )}
      {loaded.kind === 'ready' && (
        <>
          <SettingRow
            inline
            label={t('settings.schedule.on')}
            save={saves.on}
            error={message(errors.form)}
            locked={!!loaded.status.lockedBy}
          >
            {(c) => (
              <Checkbox
                id={c.id}
                checked={draft.on || !!loaded.status.lockedBy}
                disabled={c.disabled || busy}
                aria-describedby={c.describedBy}
                onCheckedChange={(on) => change('on', 'form', { ...draft, on: on === true })}
              />
            )}
          </SettingRow>
          {!draft.on && <p className="text-sm text-muted-foreground">{t('settings.schedule.offNote')}</p>}
          <SettingRow label={t('settings.schedule.every')} save={saves.every} error={message(errors.every)} disabled={!draft.on}>
            {(c) => (
              <select
                id={c.id}
                className={cn(inputClass, 'w-64 max-w-full')}
                value={draft.every}
                disabled={c.disabled}
                aria-invalid={c.invalid}
                aria-describedby={c.describedBy}
                onChange={(e) => change('every', 'every', { ...draft, every: e.target.value as ScheduleDraft['every'] })}
              >
                {everyChoices.map((choice) => (
                  <option key={choice} value={choice}>
                    {t(`settings.schedule.every.${choice}`)}
                  </option>
                ))}
              </select>
            )}
          </SettingRow>
          <SettingRow
            label={t('settings.schedule.percent')}
            plain={t('settings.schedule.percent.hint')}
            save={saves.percent}
            error={message(errors.percent)}
            disabled={!draft.on}
          >
            {(c) => {
              const held = loaded.status.freeBelowPercent === null ? '' : String(loaded.status.freeBelowPercent)
              const commit = () => {
                if (draft.percent.trim() !== held || errors.percent) save('percent', draft)
              }
              return (
                <input
                  id={c.id}
                  type="text"
                  inputMode="numeric"
                  className={cn(inputClass, 'w-32')}
                  value={draft.percent}
                  disabled={c.disabled}
                  aria-invalid={c.invalid}
                  aria-describedby={c.describedBy}
                  onChange={(e) => {
                    const percent = e.target.value
                    setDraft((d) => ({ ...d, percent }))
                    forget('percent')
                    setSaves({})
                  }}
                  onBlur={commit}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault()
                      commit()
                    }
                  }}
                />
              )
            }}
          </SettingRow>
          {catalogue && catalogue.length > 0 && (
            <ScheduleRules
              status={loaded.status}
              catalogue={catalogue}
              disabled={!draft.on || busy}
              save={saves.rules}
              error={message(errors.rules)}
              ruleName={ruleName}
              onChange={(rules) => change('rules', 'rules', draft, rules)}
            />
          )}
          {loaded.status.enabled && (loaded.status.nextRun || loaded.status.nextCheck) && (
            <div className="flex flex-col gap-0.5 text-sm">
              {loaded.status.nextRun && <p>{t('settings.schedule.nextRun', { when: when(loaded.status.nextRun) })}</p>}
              {loaded.status.nextCheck && (
                <p className="text-muted-foreground">{t('settings.schedule.nextCheck', { when: when(loaded.status.nextCheck) })}</p>
              )}
            </div>
          )}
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
        </>
      )}
    </Section>
  )
}

/** The rules the schedule cleans, chosen from the list: the default set until one is ticked or unticked. */
function ScheduleRules({
  status,
  catalogue,
  disabled,
  save,
  error,
  ruleName,
  onChange,
}: {
  status: ScheduleStatus
  catalogue: CatalogueRule[]
  disabled: boolean
  save: SaveState | undefined
  error: string | undefined
  ruleName: (id: string, fallback: string) => string
  onChange: (rules: string[]) => void
}) {
  const { t } = useLocale()
  const counted = useCounted()
  const chosen = new Set(scheduleRulesOf(status))
  return (
    <fieldset className="flex flex-col gap-2 rounded-lg border px-3 pt-1 pb-2" disabled={disabled}>
      <legend className={cn('px-1 text-sm font-medium', disabled && 'text-muted-foreground')}>
        {t('settings.schedule.rules')}
      </legend>
      <div className="flex flex-wrap items-center gap-3 text-xs text-muted-foreground">
        <span>
          {status.rules.length === 0
            ? t('settings.schedule.rules.default')
            : counted('settings.schedule.rules.chosen', status.rules.length)}
        </span>
        {status.rules.length > 0 && (
          <Button variant="ghost" size="sm" className="h-7 px-2 text-xs" disabled={disabled} onClick={() => onChange([])}>
            {t('settings.schedule.rules.reset')}
          </Button>
        )}
        <SaveMark save={save} />
      </div>
      <details>
        <summary className="w-fit cursor-pointer rounded-sm text-sm outline-none select-none focus-visible:ring-[3px] focus-visible:ring-ring">
          {t('settings.more')}
        </summary>
        <ul className="mt-2 grid gap-1 sm:grid-cols-2">
          {catalogue.map((r) => {
            const id = `schedule-rule-${r.id}`
            const name = ruleName(r.id, r.name)
            return (
              <li key={r.id} className="flex min-w-0 items-center gap-2">
                <Checkbox
                  id={id}
                  aria-label={t('settings.schedule.ruleFor', { rule: name })}
                  checked={chosen.has(r.id)}
                  // A schedule cleans one rule at least: the last one stays.
                  disabled={disabled || (chosen.size === 1 && chosen.has(r.id))}
                  onCheckedChange={(on) => onChange(toggledRules(status, r.id, on === true))}
                />
                <label htmlFor={id} className="truncate text-sm">
                  {name}
                </label>
                <RiskBadge risk={r.risk} />
              </li>
            )
          })}
        </ul>
      </details>
      {error && (
        <p role="alert" className={errorClass}>
          {error}
        </p>
      )}
    </fieldset>
  )
}
