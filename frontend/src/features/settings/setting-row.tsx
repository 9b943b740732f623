import { Check } from 'lucide-react'
import { useId, type ReactNode } from 'react'
import { Spinner } from '@/components/ui/spinner'
import { cn } from '@/lib/cn'
import { useLocale } from '@/lib/locale'
import { errorClass } from './section'
import { LockedNote } from '@/lib/policy'

/** Where a setting's last save stands, shown beside it. */
export type SaveState = 'saving' | 'saved'

/** What a row hands its control: its id, what describes it, and whether it may be changed. */
export interface RowControl {
  id: string
  describedBy: string | undefined
  disabled: boolean
  invalid: true | undefined
}

export interface SettingRowProps {
  label: string
  /** The setting in plain words, under the label. */
  plain?: string
  /** The technical detail, behind a "More" disclosure. */
  more?: string
  /** Where its last save stands; nothing shown without one. */
  save?: SaveState
  /** Why it was not saved, in place. */
  error?: string
  /** Fixed from outside (a policy): shown, not changeable. */
  locked?: boolean
  /** Not changeable now (e.g. the schedule's fields while it is off). */
  disabled?: boolean
  /** A tick box: the control before the label, on one line. */
  inline?: boolean
  children: (control: RowControl) => ReactNode
  className?: string
}

/** Saving..., then Saved, announced politely. */
export function SaveMark({ save }: { save: SaveState | undefined }) {
  const { t } = useLocale()
  return (
    <span aria-live="polite" className="inline-flex min-h-5 items-center gap-1 text-xs text-muted-foreground">
      {save === 'saving' && (
        <>
          <Spinner className="size-3.5" />
          {t('settings.row.saving')}
        </>
      )}
      {save === 'saved' && (
        <>
          <Check aria-hidden="true" className="size-3.5 text-success-text" />
          {t('settings.row.saved')}
        </>
      )}
    </span>
  )
}

/**
 * One setting: its label, its control, a plain sentence, the detail behind
 * More, its saved mark and its error in place. Each control saves itself.
 */
export function SettingRow({ label, plain, more, save, error, locked, disabled, inline, children, className }: SettingRowProps) {
  const { t } = useLocale()
  const id = useId()
  const describedBy = [plain ? `${id}-plain` : '', error ? `${id}-error` : ''].filter(Boolean).join(' ') || undefined
  const control: RowControl = { id, describedBy, disabled: locked === true || disabled === true, invalid: error ? true : undefined }
  const labelEl = (
    <label htmlFor={id} className={cn('text-sm font-medium', control.disabled && 'text-muted-foreground')}>
      {label}
    </label>
  )
  return (
    <div className={cn('flex flex-col gap-1.5', className)} data-locked={locked ? true : undefined}>
      {inline ? (
        <div className="flex flex-wrap items-center gap-3">
          {children(control)}
          {labelEl}
          {locked && <LockedNote />}
          <SaveMark save={save} />
        </div>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-3">
            {labelEl}
            {locked && <LockedNote />}
            <SaveMark save={save} />
          </div>
          {children(control)}
        </>
      )}
      {plain && (
        <p id={`${id}-plain`} className="text-xs text-muted-foreground">
          {plain}
        </p>
      )}
      {more && (
        <details className="text-xs text-muted-foreground">
          <summary className="w-fit cursor-pointer rounded-sm outline-none select-none focus-visible:ring-[3px] focus-visible:ring-ring">
            {t('settings.more')}
          </summary>
          <p className="mt-1">{more}</p>
        </details>
      )}
      {error && (
        <p id={`${id}-error`} role="alert" className={errorClass}>
          {error}
        </p>
      )}
    </div>
  )
}
