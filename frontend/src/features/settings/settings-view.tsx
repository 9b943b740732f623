import { Plus, Save, X } from 'lucide-react'
import { useId, useMemo, useState, type FormEvent } from 'react'
import { LoadingLine, ScreenHeader } from '@/components/screen'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { LockedNote, PolicyContext, policyOf, usePolicy } from '@/lib/policy'
import { RiskBadge } from '@/components/risk-badge'
import { Spinner } from '@/components/ui/spinner'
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
  checkDraft,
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


/** The settings: rules left out, confirmation, logs, parallelism, language, freeing the trash, exclusions, age filters. */
export function SettingsView({ onBack, onSaved }: SettingsViewProps) {
  const { t } = useLocale()
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' })
  const [catalogue, setCatalogue] = useState<Catalogue>({ kind: 'loading' })
  const [draft, setDraft] = useState<Draft>(() => draftOf(defaultConfig))
  const [errors, setErrors] = useState<FieldErrors>({})
  // 'checked': the page's own checks refused the form.
  const [status, setStatus] = useState<'idle' | 'saving' | 'saved' | 'checked'>('idle')

  useLoad(
    () => ConfigService.GetConfig(),
    (config) => {
      const base = config && typeof config === 'object' ? config : defaultConfig
      setDraft(draftOf(base))
      setLoaded({ kind: 'ready', base, loadError: null })
    },
    (e) => {
      setDraft(draftOf(defaultConfig))
      setLoaded({ kind: 'ready', base: defaultConfig, loadError: errorMessage(e) })
    },
  )
  useLoad(
    () => RulesService.CatalogueRules(),
    (rules) => setCatalogue({ kind: 'done', rules: Array.isArray(rules) ? rules : [] }),
    (e) => setCatalogue({ kind: 'error', message: errorMessage(e) }),
  )

  // An edit drops the error of the field it touches and the last outcome.
  const edit = (field: Field, change: (d: Draft) => Draft) => {
    setDraft(change)
    setErrors((e) => {
      if (!(field in e) && !('form' in e)) return e
      const { [field]: _gone, form: _form, ...rest } = e
      return rest
    })
    setStatus('idle')
  }

  const ruleIds = catalogue.kind === 'done' ? catalogue.rules.map((r) => r.id) : []

  const save = async (ev: FormEvent) => {
    ev.preventDefault()
    if (loaded.kind !== 'ready' || status === 'saving') return
    const found = checkDraft(draft)
    if (Object.keys(found).length > 0) {
      setErrors(found)
      setStatus('checked')
      return
    }
    const config = configOf(loaded.base, draft)
    setErrors({})
    setStatus('saving')
    try {
      await ConfigService.SaveConfig(config)
      setLoaded({ kind: 'ready', base: config, loadError: null })
      setStatus('saved')
      onSaved?.(config)
    } catch (e) {
      const reason = errorMessage(e)
      const field = fieldOfReason(reason, [...ruleIds, ...Object.keys(draft.ages)])
      const refused: FieldErrors = {}
      refused[field] = { kind: 'refused', reason }
      setErrors(refused)
      setStatus('idle')
    }
  }

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4">
      <ScreenHeader title={t('settings.title')} backLabel={t('settings.back')} onBack={onBack} />
      {loaded.kind === 'loading' && (
        <LoadingLine text={t('settings.loading')} />
      )}
      {loaded.kind === 'ready' && (
        <PolicyContext.Provider value={policyOf(loaded.base.locked)}>
        <form className="flex flex-col gap-4" onSubmit={(e) => void save(e)} noValidate>
          {loaded.loadError !== null && (
            <p role="alert" className={errorClass}>
              {t('settings.loadError', { reason: loaded.loadError })}
            </p>
          )}
          <GeneralCard draft={draft} errors={errors} edit={edit} held={String(freeAfterOf(loaded.base))} />
          <ExclusionsCard
            draft={draft}
            resolved={loaded.base.exclusions_resolved ?? {}}
            error={errors.exclusions}
            edit={edit}
          />
          <RulesCard draft={draft} errors={errors} catalogue={catalogue} edit={edit} />
          <div className="flex flex-wrap items-center gap-3">
            <Button type="submit" className="gap-2.5" disabled={status === 'saving'}>
              {status === 'saving' ? <Spinner /> : <Save />}
              {status === 'saving' ? t('settings.saving') : t('settings.save')}
            </Button>
            <div aria-live="polite" className="text-sm">
              {status === 'saved' && <span className="text-muted-foreground">{t('settings.saved')}</span>}
              {status === 'checked' && <span className={errorClass}>{t('settings.check')}</span>}
            </div>
          </div>
          <FieldMessage error={errors.form} />
        </form>
        </PolicyContext.Provider>
      )}
      {/* Applied on its own, at once: the system's scheduler, not the settings file. */}
      <ScheduleCard />
    </div>
  )
}

type Edit = (field: Field, change: (d: Draft) => Draft) => void


/** The reason a field was refused, in place; nothing without one. */
function FieldMessage({ id, error }: { id?: string; error: FieldError | undefined }) {
  const { t } = useLocale()
  if (!error) return null
  const text =
    error.kind === 'whole'
      ? t('settings.error.whole', { min: error.min })
      : error.kind === 'age'
        ? t('settings.error.age', { max: formatCount(maxAgeDays) })
        : t('settings.refused', { reason: error.reason })
  return (
    <p id={id} role="alert" className={errorClass}>
      {text}
    </p>
  )
}

function NumberField({
  label,
  hint,
  value,
  error,
  onChange,
}: {
  label: string
  hint: string
  value: string
  error: FieldError | undefined
  onChange: (text: string) => void
}) {
  const id = useId()
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <input
        id={id}
        type="text"
        inputMode="numeric"
        className={cn(inputClass, 'w-32')}
        value={value}
        aria-invalid={error ? true : undefined}
        aria-describedby={`${id}-hint${error ? ` ${id}-error` : ''}`}
        onChange={(e) => onChange(e.target.value)}
      />
      <p id={`${id}-hint`} className="text-xs text-muted-foreground">
        {hint}
      </p>
      <FieldMessage id={`${id}-error`} error={error} />
    </div>
  )
}

// The days offered for freeing the trash; the file's own value joins them.
const freeAfterDays = [1, 7, 30]

function GeneralCard({
  draft,
  errors,
  edit,
  held,
}: {
  draft: Draft
  errors: FieldErrors
  edit: Edit
  /** The freeing setting as the file holds it. */
  held: string
}) {
  const { t, tn, locale } = useLocale()
  const confirmId = useId()
  const languageId = useId()
  const freeId = useId()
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
      <div className="flex flex-col gap-1.5">
        <div className="flex items-center gap-3">
          <Checkbox
            id={confirmId}
            checked={draft.confirm}
            aria-invalid={errors.confirm ? true : undefined}
            onCheckedChange={(on) => edit('confirm', (d) => ({ ...d, confirm: on === true }))}
          />
          <label htmlFor={confirmId} className="text-sm font-medium">
            {t('settings.confirm')}
          </label>
        </div>
        <FieldMessage error={errors.confirm} />
      </div>
      <NumberField
        label={t('settings.retention')}
        hint={t('settings.retention.hint')}
        value={draft.retention}
        error={errors.retention}
        onChange={(text) => edit('retention', (d) => ({ ...d, retention: text }))}
      />
      <NumberField
        label={t('settings.parallel')}
        hint={t('settings.parallel.hint')}
        value={draft.parallel}
        error={errors.parallel}
        onChange={(text) => edit('parallel', (d) => ({ ...d, parallel: text }))}
      />
      <div className="flex flex-col gap-1.5">
        <label htmlFor={languageId} className="text-sm font-medium">
          {t('settings.language')}
        </label>
        <select
          id={languageId}
          className={cn(inputClass, 'w-56')}
          value={draft.language}
          aria-invalid={errors.language ? true : undefined}
          aria-describedby={errors.language ? `${languageId}-error` : undefined}
          onChange={(e) => edit('language', (d) => ({ ...d, language: e.target.value as LanguageSetting }))}
        >
          {languages.map((l) => (
            <option key={l} value={l}>
              {t(`settings.language.${l}`)}
            </option>
          ))}
        </select>
        <FieldMessage id={`${languageId}-error`} error={errors.language} />
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor={freeId} className="text-sm font-medium">
          {t('settings.freeAfter')}
        </label>
        <select
          id={freeId}
          className={cn(inputClass, 'w-72')}
          value={draft.freeAfter}
          aria-invalid={errors.freeAfter ? true : undefined}
          aria-describedby={`${freeId}-hint${errors.freeAfter ? ` ${freeId}-error` : ''}`}
          onChange={(e) => edit('freeAfter', (d) => ({ ...d, freeAfter: e.target.value }))}
        >
          {freeChoices.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <p id={`${freeId}-hint`} className="text-xs text-muted-foreground">
          {t('settings.freeAfter.hint')}
        </p>
        <FieldMessage id={`${freeId}-error`} error={errors.freeAfter} />
      </div>
    </Section>
  )
}

function ExclusionsCard({
  draft,
  resolved,
  error,
  edit,
}: {
  draft: Draft
  /** Pattern as written -> at its real location, as the file was last read. */
  resolved: Record<string, string>
  error: FieldError | undefined
  edit: Edit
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
    edit('exclusions', (d) => ({ ...d, exclusions: [...d.exclusions, pattern] }))
    setText('')
    setProblem(null)
  }

  return (
    <Section title={t('settings.exclusions')} hint={t('settings.exclusions.hint')}>
      <PolicyExclusions />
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
                aria-label={t('settings.exclusions.remove', { pattern: p })}
                onClick={() => edit('exclusions', (d) => ({ ...d, exclusions: d.exclusions.filter((_, j) => j !== i) }))}
              >
                <X />
              </Button>
            </li>
          ))}
        </ul>
      )}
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
            aria-invalid={problem ? true : undefined}
            aria-describedby={problem ? `${inputId}-error` : undefined}
            onChange={(e) => {
              setText(e.target.value)
              setProblem(null)
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                // Enter adds the pattern rather than saving the form.
                e.preventDefault()
                add()
              }
            }}
          />
          <Button variant="outline" className="gap-2" onClick={add}>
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

function RulesCard({
  draft,
  errors,
  catalogue,
  edit,
}: {
  draft: Draft
  errors: FieldErrors
  catalogue: Catalogue
  edit: Edit
}) {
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
      <FieldMessage error={errors.disabled} />
      <FieldMessage error={errors.ages} />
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
            errors={errors}
            edit={edit}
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
  errors,
  edit,
}: {
  category: string
  offText: string
  rules: CatalogueRule[]
  disabled: ReadonlySet<string>
  draft: Draft
  errors: FieldErrors
  edit: Edit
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
          error={errors[`age:${r.id}`]}
          edit={edit}
          name={(() => {
            const key = `rule.${r.id}.name`
            return isTextKey(key) ? t(key) : r.name || r.id
          })()}
        />
      ))}
    </fieldset>
  )
}

function RuleSettings({
  rule,
  name,
  on,
  age,
  error,
  edit,
}: {
  rule: CatalogueRule
  name: string
  on: boolean
  age: string
  error: FieldError | undefined
  edit: Edit
}) {
  const { t } = useLocale()
  const boxId = useId()
  const ageId = useId()
  const policy = usePolicy()
  const lockedOff = policy.rulesOff.has(rule.id)
  const leastAge = policy.ageOf(rule.id)
  const setOn = (want: boolean) =>
    edit('disabled', (d) => ({
      ...d,
      disabled: want ? d.disabled.filter((id) => id !== rule.id) : d.disabled.includes(rule.id) ? d.disabled : [...d.disabled, rule.id],
    }))
  const setAge = (text: string) =>
    edit(`age:${rule.id}`, (d) => {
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
            disabled={lockedOff}
            onCheckedChange={(v) => setOn(v === true)}
          />
          <label htmlFor={boxId} className={cn('truncate text-sm', (!on || lockedOff) && 'text-muted-foreground')}>
            {name}
          </label>
          <RiskBadge risk={rule.risk} />
          {lockedOff && <LockedNote />}
        </div>
        <input
          id={ageId}
          type="text"
          inputMode="numeric"
          className={cn(inputClass, 'h-8 w-28')}
          placeholder={t('settings.rules.anyAge')}
          aria-label={t('settings.rules.ageFor', { rule: name })}
          value={age}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${ageId}-error` : undefined}
          onChange={(e) => setAge(e.target.value)}
        />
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
