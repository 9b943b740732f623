import { Plus, X } from 'lucide-react'
import { useCallback, useId, useMemo, useRef, useState } from 'react'
import { LoadingLine, ScreenHeader } from '@/components/screen'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { LockedNote, PolicyContext, policyOf, usePolicy } from '@/lib/policy'
import { RiskBadge } from '@/components/risk-badge'
import { ConfigService, RulesService } from '@/lib/bridge'
import { cn } from '@/lib/cn'
import { errorMessage } from '@/lib/errors'
import { formatCount } from '@/lib/format'
import { freeAfterOf } from '@/lib/free-after'
import { isTextKey } from '@/lib/i18n'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import type { CatalogueRule, LanguageSetting, UserConfig } from '@/lib/types'
import {
  applyField,
  checkField,
  configOf,
  defaultConfig,
  draftOf,
  exclusionOfReason,
  fieldOfReason,
  maxAgeDays,
  type Draft,
  type Field,
  type FieldError,
  type FieldErrors,
  wholeNumber,
} from './draft'
import { ScheduleCard } from './schedule-card'
import { errorClass, inputClass, Section } from './section'
import { SaveMark, SettingRow, type SaveState } from './setting-row'

type Loaded =
  | { kind: 'loading' }
  /** base: the file as last read or saved; loadError: why it could not be read (base = the defaults). */
  | { kind: 'ready'; base: UserConfig; loadError: string | null }

type Catalogue = { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'done'; rules: CatalogueRule[] }

interface SettingsViewProps {
  onBack: () => void
  /** Called with what was saved, once SaveConfig took it. */
  onSaved?: (config: UserConfig) => void
}

/**
 * The settings: rules left out, confirmation, logs, parallelism, language,
 * freeing the trash, exclusions, age filters, and the schedule.
 *
 * Each control saves itself: a tick box or a choice at once, a typed value
 * when the field is left or Enter is pressed; the row then says "Saved", or
 * why not, in place. One model for the whole screen, the schedule included,
 * since the schedule is the system's scheduler and takes effect at once
 * anyway; and nothing is ever left unsaved when the screen is left.
 */
export function SettingsView({ onBack, onSaved }: SettingsViewProps) {
  const { t } = useLocale()
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' })
  const [catalogue, setCatalogue] = useState<Catalogue>({ kind: 'loading' })
  const [draft, setDraft] = useState<Draft>(() => draftOf(defaultConfig))
  const [errors, setErrors] = useState<FieldErrors>({})
  const [saves, setSaves] = useState<Partial<Record<Field, SaveState>>>({})
  // The file as last saved, for saves queued one after another.
  const base = useRef<UserConfig>(defaultConfig)
  const queue = useRef<Promise<void>>(Promise.resolve())

  useLoad(
    () => ConfigService.GetConfig(),
    (config) => {
      const read = config && typeof config === 'object' ? config : defaultConfig
      base.current = read
      setDraft(draftOf(read))
      setLoaded({ kind: 'ready', base: read, loadError: null })
    },
    (e) => {
      base.current = defaultConfig
      setDraft(draftOf(defaultConfig))
      setLoaded({ kind: 'ready', base: defaultConfig, loadError: errorMessage(e) })
    },
  )
  useLoad(
    () => RulesService.CatalogueRules(),
    (rules) => setCatalogue({ kind: 'done', rules: Array.isArray(rules) ? rules : [] }),
    (e) => setCatalogue({ kind: 'error', message: errorMessage(e) }),
  )

  const ruleIds = catalogue.kind === 'done' ? catalogue.rules.map((r) => r.id) : []
  const known = useRef<string[]>([])
  known.current = [...ruleIds, ...Object.keys(draft.ages)]
  const loadError = loaded.kind === 'ready' ? loaded.loadError : null

  const setSave = (field: Field, state: SaveState | undefined) =>
    setSaves((now) => {
      const next = { ...now }
      if (state) next[field] = state
      else delete next[field]
      return next
    })

  // Saves one field of `from` over the file as last saved; the page's own
  // checks first, then the C++ side's, each refusal in place.
  const commit = useCallback(
    (field: Field, from: Draft) => {
      const problem = checkField(from, field)
      if (problem) {
        setErrors((e) => ({ ...e, [field]: problem }))
        setSave(field, undefined)
        return
      }
      queue.current = queue.current.then(async () => {
        const before = base.current
        const config = configOf(before, applyField(field, from, draftOf(before)))
        // Nothing changed, and the file was read: nothing to write.
        if (loadError === null && JSON.stringify(config) === JSON.stringify(configOf(before, draftOf(before)))) return
        setSave(field, 'saving')
        try {
          await ConfigService.SaveConfig(config)
          base.current = config
          setLoaded({ kind: 'ready', base: config, loadError: null })
          setSave(field, 'saved')
          onSaved?.(config)
        } catch (e) {
          const reason = errorMessage(e)
          const named = fieldOfReason(reason, known.current)
          setErrors((now) => ({ ...now, [named === 'form' ? field : named]: { kind: 'refused', reason } }))
          setSave(field, undefined)
        }
      })
    },
    [loadError, onSaved],
  )

  // An edit drops the error of the field it touches and its last outcome.
  const edit: Edit = (field, change) => {
    setDraft(change)
    setErrors((e) => {
      if (!(field in e)) return e
      const { [field]: _gone, ...rest } = e
      return rest
    })
    setSave(field, undefined)
  }
  // A change made at once (a tick, a choice, a pattern added): edited and saved.
  const change: Edit = (field, fn) => {
    const next = fn(draft)
    edit(field, () => next)
    commit(field, next)
  }
  const row = { edit, change, commit: (field: Field) => commit(field, draft), errors, saves }

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4">
      <ScreenHeader title={t('settings.title')} backLabel={t('settings.back')} onBack={onBack} />
      {loaded.kind === 'loading' && (
        <LoadingLine text={t('settings.loading')} />
      )}
      {loaded.kind === 'ready' && (
        <PolicyContext.Provider value={policyOf(loaded.base.locked)}>
        <div className="flex flex-col gap-4">
          <p className="text-sm text-muted-foreground">{t('settings.autosave')}</p>
          {loaded.loadError !== null && (
            <p role="alert" className={errorClass}>
              {t('settings.loadError', { reason: loaded.loadError })}
            </p>
          )}
          <GeneralCard draft={draft} row={row} held={String(freeAfterOf(loaded.base))} />
          <ExclusionsCard
            draft={draft}
            resolved={loaded.base.exclusions_resolved ?? {}}
            error={errors.exclusions}
            save={saves.exclusions}
            change={change}
          />
          <RulesCard draft={draft} row={row} catalogue={catalogue} />
          <FieldMessage error={errors.form} />
        </div>
        </PolicyContext.Provider>
      )}
      {/* The system's scheduler, saved the same way, control by control. */}
      <ScheduleCard catalogue={catalogue.kind === 'done' ? catalogue.rules : undefined} />
    </div>
  )
}

/** What every row of the screen needs: editing, saving, and the outcome of each field. */
interface Rows {
  edit: Edit
  change: Edit
  /** Saves the field as the draft holds it now (a typed value, left or entered). */
  commit: (field: Field) => void
  errors: FieldErrors
  saves: Partial<Record<Field, SaveState>>
}

type Edit = (field: Field, change: (d: Draft) => Draft) => void

/** The text of a field's error; undefined without one. */
function useErrorText(): (error: FieldError | undefined) => string | undefined {
  const { t } = useLocale()
  return (error) =>
    !error
      ? undefined
      : error.kind === 'whole'
        ? t('settings.error.whole', { min: error.min })
        : error.kind === 'age'
          ? t('settings.error.age', { max: formatCount(maxAgeDays) })
          : t('settings.refused', { reason: error.reason })
}

/** The reason a field was refused, in place; nothing without one. */
function FieldMessage({ id, error }: { id?: string; error: FieldError | undefined }) {
  const text = useErrorText()(error)
  if (!text) return null
  return (
    <p id={id} role="alert" className={errorClass}>
      {text}
    </p>
  )
}

/** A typed number: saved when the field is left or Enter is pressed. */
function NumberRow({
  field,
  label,
  plain,
  more,
  value,
  row,
  locked,
}: {
  field: 'retention' | 'parallel'
  label: string
  plain: string
  more?: string
  value: string
  row: Rows
  locked?: boolean
}) {
  const errorText = useErrorText()
  return (
    <SettingRow label={label} plain={plain} more={more} save={row.saves[field]} error={errorText(row.errors[field])} locked={locked}>
      {(c) => (
        <input
          id={c.id}
          type="text"
          inputMode="numeric"
          className={cn(inputClass, 'w-32')}
          value={value}
          disabled={c.disabled}
          aria-invalid={c.invalid}
          aria-describedby={c.describedBy}
          onChange={(e) => row.edit(field, (d) => ({ ...d, [field]: e.target.value }))}
          onBlur={() => row.commit(field)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault()
              row.commit(field)
            }
          }}
        />
      )}
    </SettingRow>
  )
}

// The days offered for freeing the trash; the file's own value joins them.
const freeAfterDays = [1, 7, 30]

function GeneralCard({
  draft,
  row,
  held,
}: {
  draft: Draft
  row: Rows
  /** The freeing setting as the file holds it. */
  held: string
}) {
  const { t, tn, locale } = useLocale()
  const errorText = useErrorText()
  const days = new Set(freeAfterDays)
  for (const v of [held, draft.freeAfter]) {
    const n = wholeNumber(v)
    if (n !== null && n > 0) days.add(n)
  }
  const freeChoices: [string, string][] = [
    ['0', t('settings.freeAfter.now')],
    ...[...days]
      .sort((a, b) => a - b)
      .map((n): [string, string] => [String(n), tn('settings.freeAfter.days', n, { count: formatCount(n, locale) })]),
    ['never', t('settings.freeAfter.never')],
  ]
  const languages: LanguageSetting[] = ['system', 'en', 'ro']
  return (
    <Section title={t('settings.general')}>
      <SettingRow
        inline
        label={t('settings.confirm')}
        plain={t('settings.confirm.plain')}
        save={row.saves.confirm}
        error={errorText(row.errors.confirm)}
      >
        {(c) => (
          <Checkbox
            id={c.id}
            checked={draft.confirm}
            disabled={c.disabled}
            aria-invalid={c.invalid}
            aria-describedby={c.describedBy}
            onCheckedChange={(on) => row.change('confirm', (d) => ({ ...d, confirm: on === true }))}
          />
        )}
      </SettingRow>
      <SettingRow
        label={t('settings.freeAfter')}
        plain={t('settings.freeAfter.plain')}
        more={t('settings.freeAfter.hint')}
        save={row.saves.freeAfter}
        error={errorText(row.errors.freeAfter)}
      >
        {(c) => (
          <select
            id={c.id}
            className={cn(inputClass, 'w-72 max-w-full')}
            value={draft.freeAfter}
            disabled={c.disabled}
            aria-invalid={c.invalid}
            aria-describedby={c.describedBy}
            onChange={(e) => row.change('freeAfter', (d) => ({ ...d, freeAfter: e.target.value }))}
          >
            {freeChoices.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        )}
      </SettingRow>
      <NumberRow
        field="retention"
        label={t('settings.retention')}
        plain={t('settings.retention.plain')}
        more={t('settings.retention.hint')}
        value={draft.retention}
        row={row}
      />
      <NumberRow
        field="parallel"
        label={t('settings.parallel')}
        plain={t('settings.parallel.plain')}
        more={t('settings.parallel.more')}
        value={draft.parallel}
        row={row}
      />
      <SettingRow
        label={t('settings.language')}
        plain={t('settings.language.plain')}
        save={row.saves.language}
        error={errorText(row.errors.language)}
      >
        {(c) => (
          <select
            id={c.id}
            className={cn(inputClass, 'w-56')}
            value={draft.language}
            disabled={c.disabled}
            aria-invalid={c.invalid}
            aria-describedby={c.describedBy}
            onChange={(e) => row.change('language', (d) => ({ ...d, language: e.target.value as LanguageSetting }))}
          >
            {languages.map((l) => (
              <option key={l} value={l}>
                {t(`settings.language.${l}`)}
              </option>
            ))}
          </select>
        )}
      </SettingRow>
    </Section>
  )
}

function ExclusionsCard({
  draft,
  resolved,
  error,
  save,
  change,
  locked,
}: {
  draft: Draft
  /** Pattern as written -> at its real location, as the file was last read. */
  resolved: Record<string, string>
  error: FieldError | undefined
  save: SaveState | undefined
  change: Edit
  locked?: boolean
}) {
  const { t } = useLocale()
  const inputId = useId()
  const [text, setText] = useState('')
  const [problem, setProblem] = useState<'blank' | 'duplicate' | null>(null)
  // The pattern a refusal names, marked in the list.
  const refused = error?.kind === 'refused' ? exclusionOfReason(error.reason, draft.exclusions) : null

  const add = () => {
    const pattern = text.trim()
    if (pattern === '') return setProblem('blank')
    if (draft.exclusions.includes(pattern)) return setProblem('duplicate')
    change('exclusions', (d) => ({ ...d, exclusions: [...d.exclusions, pattern] }))
    setText('')
    setProblem(null)
  }

  return (
    <Section title={t('settings.exclusions')}>
      <PolicyExclusions />
      <div className="flex flex-col gap-1.5">
        <p className="text-sm text-muted-foreground">{t('settings.exclusions.plain')}</p>
        <details className="text-xs text-muted-foreground">
          <summary className="w-fit cursor-pointer rounded-sm outline-none select-none focus-visible:ring-[3px] focus-visible:ring-ring">
            {t('settings.more')}
          </summary>
          <p className="mt-1">{t('settings.exclusions.more')}</p>
          <p className="mt-1">{t('settings.exclusions.hint')}</p>
        </details>
      </div>
      {draft.exclusions.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('settings.exclusions.empty')}</p>
      ) : (
        <ul className="flex flex-col gap-1" aria-label={t('settings.exclusions')}>
          {draft.exclusions.map((p, i) => (
            <li
              // A file may hold the same pattern twice.
              key={`${i}:${p}`}
              className={cn(
                'flex items-center justify-between gap-3 rounded-md border px-3 py-1.5',
                p === refused && 'border-destructive dark:border-danger',
              )}
              aria-invalid={p === refused ? true : undefined}
            >
              <span className="flex min-w-0 flex-col">
                <span className="font-mono text-sm break-all">{p}</span>
                {Object.hasOwn(resolved, p) && resolved[p] !== p && (
                  <span className="text-xs text-muted-foreground break-all">
                    {t('settings.exclusions.real', { path: resolved[p]! })}
                  </span>
                )}
              </span>
              <Button
                variant="ghost"
                size="icon"
                disabled={locked}
                aria-label={t('settings.exclusions.remove', { pattern: p })}
                onClick={() => change('exclusions', (d) => ({ ...d, exclusions: d.exclusions.filter((_, j) => j !== i) }))}
              >
                <X />
              </Button>
            </li>
          ))}
        </ul>
      )}
      <SaveMark save={save} />
      <FieldMessage error={error} />
      <div className="flex flex-col gap-1.5">
        <label htmlFor={inputId} className="text-sm font-medium">
          {t('settings.exclusions.new')}
        </label>
        <div className="flex flex-wrap gap-2">
          <input
            id={inputId}
            type="text"
            className={cn(inputClass, 'min-w-0 flex-1 font-mono')}
            placeholder="~/.cache/app/**"
            value={text}
            disabled={locked}
            aria-invalid={problem ? true : undefined}
            aria-describedby={problem ? `${inputId}-error` : undefined}
            onChange={(e) => {
              setText(e.target.value)
              setProblem(null)
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault()
                add()
              }
            }}
          />
          <Button variant="outline" className="gap-2" disabled={locked} onClick={add}>
            <Plus />
            {t('settings.exclusions.add')}
          </Button>
        </div>
        {problem && (
          <p id={`${inputId}-error`} role="alert" className={errorClass}>
            {problem === 'blank' ? t('settings.exclusions.blank') : t('settings.exclusions.duplicate')}
          </p>
        )}
      </div>
    </Section>
  )
}

function RulesCard({ draft, row, catalogue }: { draft: Draft; row: Rows; catalogue: Catalogue }) {
  const { t, tn } = useLocale()
  const groups = useMemo(() => {
    const out = new Map<string, CatalogueRule[]>()
    if (catalogue.kind !== 'done') return out
    for (const r of catalogue.rules) out.set(r.category, [...(out.get(r.category) ?? []), r])
    return out
  }, [catalogue])
  const disabled = new Set(draft.disabled)
  return (
    <Section title={t('settings.rules')} hint={t('settings.rules.hint')}>
      <FieldMessage error={row.errors.disabled} />
      <FieldMessage error={row.errors.ages} />
      <SaveMark save={row.saves.disabled} />
      {catalogue.kind === 'loading' && (
        <LoadingLine text={t('settings.rules.loading')} />
      )}
      {catalogue.kind === 'error' && (
        <p role="alert" className={errorClass}>
          {t('settings.rules.error', { reason: catalogue.message })}
        </p>
      )}
      {catalogue.kind === 'done' && groups.size === 0 && (
        <p className="text-sm text-muted-foreground">{t('settings.rules.none')}</p>
      )}
      {[...groups].map(([category, rules]) => {
        const off = rules.filter((r) => disabled.has(r.id)).length
        return (
          <CategoryRules
            key={category}
            category={category}
            offText={off > 0 ? tn('settings.rules.off', off, { count: formatCount(off) }) : ''}
            rules={rules}
            disabled={disabled}
            draft={draft}
            row={row}
          />
        )
      })}
    </Section>
  )
}

function CategoryRules({
  category,
  offText,
  rules,
  disabled,
  draft,
  row,
}: {
  category: string
  offText: string
  rules: CatalogueRule[]
  disabled: ReadonlySet<string>
  draft: Draft
  row: Rows
}) {
  const { t, tLoose } = useLocale()
  const categoryKey = `category.${category}`
  const label = isTextKey(categoryKey) ? tLoose(categoryKey) : category
  return (
    <fieldset className="flex flex-col gap-1 rounded-lg border px-3 pt-1 pb-2">
      <legend className="px-1 text-sm font-semibold">
        {label}
        {offText && <span className="ml-2 font-normal text-muted-foreground">{offText}</span>}
      </legend>
      <div className="grid grid-cols-[1fr_auto] items-center gap-x-4 px-1 pb-1 text-xs text-muted-foreground">
        <span>{t('settings.rules.scanned')}</span>
        <span>{t('settings.rules.age')}</span>
      </div>
      {rules.map((r) => (
        <RuleSettings
          key={r.id}
          rule={r}
          on={!disabled.has(r.id)}
          age={draft.ages[r.id] ?? ''}
          row={row}
          name={(() => {
            const key = `rule.${r.id}.name`
            return isTextKey(key) ? t(key) : r.name || r.id
          })()}
        />
      ))}
    </fieldset>
  )
}

/** One rule's row: scanned or not (saved at once), and its age filter (saved when left). */
function RuleSettings({
  rule,
  name,
  on,
  age,
  row,
  locked,
}: {
  rule: CatalogueRule
  name: string
  on: boolean
  age: string
  row: Rows
  locked?: boolean
}) {
  const { t } = useLocale()
  const boxId = useId()
  const ageId = useId()
  const ageField: Field = `age:${rule.id}`
  const error = row.errors[ageField]
  const policy = usePolicy()
  const lockedOff = policy.rulesOff.has(rule.id)
  const leastAge = policy.ageOf(rule.id)
  const setOn = (want: boolean) =>
    row.change('disabled', (d) => ({
      ...d,
      disabled: want ? d.disabled.filter((id) => id !== rule.id) : d.disabled.includes(rule.id) ? d.disabled : [...d.disabled, rule.id],
    }))
  const setAge = (text: string) =>
    row.edit(ageField, (d) => {
      const ages = { ...d.ages }
      if (text === '') delete ages[rule.id]
      else ages[rule.id] = text
      return { ...d, ages }
    })
  return (
    <div className="flex flex-col gap-1 rounded-md px-1 py-1 hover:bg-accent/50">
      <div className="grid grid-cols-[1fr_auto] items-center gap-x-4">
        <div className="flex min-w-0 items-center gap-3">
          <Checkbox
            id={boxId}
            checked={on && !lockedOff}
            disabled={locked || lockedOff}
            onCheckedChange={(v) => setOn(v === true)}
          />
          <label htmlFor={boxId} className={cn('truncate text-sm', (!on || lockedOff) && 'text-muted-foreground')}>
            {name}
          </label>
          <RiskBadge risk={rule.risk} />
          {lockedOff && <LockedNote />}
        </div>
        <div className="flex items-center gap-2">
          <SaveMark save={row.saves[ageField]} />
          <input
            id={ageId}
            type="text"
            inputMode="numeric"
            className={cn(inputClass, 'h-8 w-28')}
            placeholder={t('settings.rules.anyAge')}
            aria-label={t('settings.rules.ageFor', { rule: name })}
            value={age}
            disabled={locked}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? `${ageId}-error` : undefined}
            onChange={(e) => setAge(e.target.value)}
            onBlur={() => row.commit(ageField)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault()
                row.commit(ageField)
              }
            }}
          />
        </div>
      </div>
      {leastAge > 0 && <LockedNote text={t('policy.age', { days: String(leastAge) })} />}
      <FieldMessage id={`${ageId}-error`} error={error} />
    </div>
  )
}

/** The exclusions the machine policy adds: shown, never removable here. */
function PolicyExclusions() {
  const { t } = useLocale()
  const policy = usePolicy()
  if (policy.exclusions.length === 0) return null
  return (
    <ul className="flex flex-col gap-1" aria-label={t('policy.exclusions')}>
      {policy.exclusions.map((p) => (
        <li key={p} className="flex items-center justify-between gap-2 rounded-md px-2 py-1">
          <span className="font-mono text-sm break-all text-muted-foreground">{p}</span>
          <LockedNote />
        </li>
      ))}
    </ul>
  )
}
