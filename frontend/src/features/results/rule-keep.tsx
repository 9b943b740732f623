import { FolderOpen } from 'lucide-react'
import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from 'react'
import { ErrorNote } from '@/components/error-words'
import { PathText } from '@/components/path-text'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/cn'
import { ConfigService } from '@/lib/bridge'
import { errorMessage } from '@/lib/errors'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { FileMatch, RuleSummary } from '@/lib/types'
import { keepCovers, useScreenKeeping } from './keeping'

/** The largest age filter the settings take, in whole days. */
export const MAX_AGE_DAYS = 36500

/** The folder holding path ("/a/b" for "/a/b/c", "C:\\a" for "C:\\a\\f"). */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut)
}

/** Whether path lies in folder or below it; Windows paths compare case-blind, as the exclusions do. */
export function isInFolder(path: string, folder: string): boolean {
  const windows = /^[A-Za-z]:|^\\\\/.test(folder)
  const norm = (p: string) => (windows ? p.replace(/\\/g, '/').toLowerCase() : p)
  const f = norm(folder)
  const p = norm(path)
  return p.startsWith(f.endsWith('/') ? f : `${f}/`)
}

/**
 * The user's age filter for the rule, in days, from text typed in: null to
 * remove it (empty or 0), undefined when the text is no whole number in range.
 */
export function parseAgeDays(text: string): number | null | undefined {
  const trimmed = text.trim()
  if (trimmed === '') return null
  if (!/^\d+$/.test(trimmed)) return undefined
  const n = Number(trimmed)
  if (n > MAX_AGE_DAYS) return undefined
  return n === 0 ? null : n
}

/** What the exclusions kept out of the rule, when anything. */
export function KeptByExclusions({ summary }: { summary: RuleSummary }) {
  const { tn, locale } = useLocale()
  const excluded = summary.excluded
  if (!excluded || excluded.fileCount <= 0) return null
  return (
    <p>
      {tn('results.keep.excluded', excluded.fileCount, {
        count: formatCount(excluded.fileCount, locale),
        size: formatBytes(excluded.totalSize, locale),
      })}
    </p>
  )
}

/** The rule's sample files, each of which the user can keep, alone or with its folder, and keep no more. */
export function SampleFiles({ id, name, files }: { id: string; name: string; files: FileMatch[] }) {
  const { t, locale } = useLocale()
  const baseId = useId()
  const keeping = useScreenKeeping()
  const [focusAt, setFocusAt] = useState<{ path: string; on: 'kept' | 'keep' } | null>(null)
  const keptLabels = useRef(new Map<string, HTMLElement>())
  const keepButtons = useRef(new Map<string, HTMLElement>())

  // The buttons of a file just kept give way to its label, and the label of
  // a keep undone to its buttons: the focus moves there.
  useEffect(() => {
    if (focusAt === null) return
    ;(focusAt.on === 'kept' ? keptLabels : keepButtons).current.get(focusAt.path)?.focus()
    setFocusAt(null)
  }, [focusAt])

  const keptBy = (path: string) => keeping.keeps.find((k) => keepCovers(k, path))
  const anyKept = files.some((f) => keptBy(f.path))

  return (
    <div id={id} className="flex flex-col gap-1">
      <ul aria-label={t('results.keep.filesOf', { name })} className="flex flex-col divide-y divide-border">
        {files.map((f, i) => {
          const keep = keptBy(f.path)
          const pathId = `${baseId}-${i}`
          const error = keeping.errors.get(f.path)
          const folder = folderOf(f.path)
          return (
            <li key={f.path} className="flex flex-wrap items-center gap-x-3 gap-y-1 py-1.5">
              <PathText
                id={pathId}
                path={f.path}
                className={cn('flex-1 text-foreground', keep && 'text-muted-foreground')}
              />
              <span className="shrink-0">{formatBytes(f.size, locale)}</span>
              {keep ? (
                <span className="flex shrink-0 items-center gap-2">
                  <span
                    ref={(el) => {
                      if (el) keptLabels.current.set(f.path, el)
                      else keptLabels.current.delete(f.path)
                    }}
                    tabIndex={-1}
                    aria-describedby={pathId}
                    className="rounded-sm font-medium text-emerald-700 outline-none focus-visible:ring-[3px] focus-visible:ring-ring dark:text-emerald-400"
                  >
                    {keep.wholeFolder ? t('results.keep.keptFolder') : t('results.keep.kept')}
                  </span>
                  {keep.patterns.length > 0 && (
                    <Button
                      size="sm"
                      variant="ghost"
                      className="h-7 text-foreground"
                      aria-describedby={pathId}
                      disabled={keeping.pending !== null}
                      onClick={() => void keeping.undo(keep, f.path, () => setFocusAt({ path: f.path, on: 'keep' }))}
                    >
                      {t('results.keep.undo')}
                    </Button>
                  )}
                </span>
              ) : (
                <span className="flex shrink-0 gap-2">
                  {([false, true] as const).map((wholeFolder) => (
                    <Button
                      key={String(wholeFolder)}
                      ref={
                        wholeFolder
                          ? undefined
                          : (el: HTMLButtonElement | null) => {
                              if (el) keepButtons.current.set(f.path, el)
                              else keepButtons.current.delete(f.path)
                            }
                      }
                      size="sm"
                      variant="outline"
                      className="h-7"
                      aria-describedby={pathId}
                      disabled={keeping.pending !== null}
                      onClick={() =>
                        void keeping.keep(f.path, wholeFolder, () => setFocusAt({ path: f.path, on: 'kept' }))
                      }
                    >
                      {t(wholeFolder ? 'results.keep.folder' : 'results.keep.file')}
                    </Button>
                  ))}
                </span>
              )}
              <Button
                size="sm"
                variant="ghost"
                className="h-7 shrink-0 gap-1.5 text-foreground"
                aria-describedby={pathId}
                onClick={() => void keeping.open(folder, f.path)}
              >
                <FolderOpen aria-hidden="true" />
                {t('results.openFolder')}
              </Button>
              {error && (
                <ErrorNote
                  role="alert"
                  className="w-full text-danger-text"
                  cause={error.cause}
                  raw={error.raw}
                  lead={(reason) =>
                    t(
                      error.action === 'keep'
                        ? 'results.keep.failed'
                        : error.action === 'undo'
                          ? 'results.keep.undoFailed'
                          : 'results.openFolder.failed',
                      { reason },
                    )
                  }
                />
              )}
            </li>
          )
        })}
      </ul>
      <p aria-live="polite" className="font-medium text-foreground">
        {anyKept ? t('results.keep.noteNow') : ''}
      </p>
    </div>
  )
}

/** The rule's age filter, changed in place: saved into the settings, other settings left as they are. */
export function AgeFilter({ ruleId, days }: { ruleId: string; days: number }) {
  const { t, tn } = useLocale()
  const inputId = useId()
  const hintId = useId()
  const errorId = useId()
  const [current, setCurrent] = useState<number | null>(days)
  const [editing, setEditing] = useState(false)
  const [text, setText] = useState(String(days))
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const [saved, setSaved] = useState(false)
  const input = useRef<HTMLInputElement>(null)
  const editButton = useRef<HTMLButtonElement>(null)
  const returnFocus = useRef(false)

  useEffect(() => {
    if (editing) input.current?.focus()
    else if (returnFocus.current) editButton.current?.focus()
    returnFocus.current = false
  }, [editing])

  const close = () => {
    returnFocus.current = true
    setEditing(false)
    setError(null)
  }

  const save = async (e: FormEvent) => {
    e.preventDefault()
    // A number field holding text it cannot read reports it only here.
    const wanted = input.current?.validity.badInput ? undefined : parseAgeDays(text)
    if (wanted === undefined) {
      setError(t('results.age.invalid'))
      return
    }
    setSaving(true)
    setError(null)
    try {
      const config = await ConfigService.GetConfig()
      const ages = { ...(config.min_age_days ?? {}) }
      if (wanted === null) delete ages[ruleId]
      else ages[ruleId] = wanted
      await ConfigService.SaveConfig({ ...config, min_age_days: ages })
      setCurrent(wanted)
      setSaved(true)
      close()
    } catch (err) {
      setError(t('results.age.failed', { reason: errorMessage(err) }))
    } finally {
      setSaving(false)
    }
  }

  const onKeyDown = (e: KeyboardEvent<HTMLFormElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      close()
    }
  }

  const shown =
    current === null ? t('results.age.none') : tn('results.age.filter', current, { count: formatCount(current) })

  if (!editing) {
    return (
      <div className="flex flex-wrap items-center gap-2">
        <span>{shown}</span>
        <Button
          ref={editButton}
          size="sm"
          variant="ghost"
          className="h-7 text-foreground"
          aria-label={`${t('results.age.edit')}: ${shown}`}
          onClick={() => {
            setText(current === null ? '' : String(current))
            setSaved(false)
            setEditing(true)
          }}
        >
          {t('results.age.edit')}
        </Button>
        <span aria-live="polite">{saved ? t('results.age.saved') : ''}</span>
      </div>
    )
  }
  return (
    // noValidate: the reason shows here, in the page's words, not in a browser bubble.
    <form
      noValidate
      className="flex flex-wrap items-center gap-2"
      onSubmit={(e) => void save(e)}
      onKeyDown={onKeyDown}
    >
      <label htmlFor={inputId} className="font-medium text-foreground">
        {t('results.age.label')}
      </label>
      <input
        ref={input}
        id={inputId}
        type="number"
        inputMode="numeric"
        min={0}
        max={MAX_AGE_DAYS}
        step={1}
        value={text}
        onChange={(e) => setText(e.target.value)}
        aria-invalid={error !== null}
        aria-describedby={error ? `${hintId} ${errorId}` : hintId}
        className="h-7 w-24 rounded-md border bg-background px-2 text-sm text-foreground outline-none focus-visible:ring-[3px] focus-visible:ring-ring aria-invalid:border-destructive"
      />
      <span id={hintId}>{t('results.age.hint')}</span>
      <Button type="submit" size="sm" className="h-7" disabled={saving}>
        {t('results.age.save')}
      </Button>
      <Button size="sm" variant="ghost" className="h-7 text-foreground" onClick={close}>
        {t('results.age.cancel')}
      </Button>
      {error && (
        <p id={errorId} role="alert" className="w-full text-danger-text">
          {error}
        </p>
      )}
    </form>
  )
}
