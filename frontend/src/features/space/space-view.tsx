import { ArrowUp, ChevronRight, FolderOpen, ShieldCheck, Trash2 } from 'lucide-react'
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent } from 'react'
import { LoadingLine, ScreenHeader } from '@/components/screen'
import { Button } from '@/components/ui/button'
import { Card, CardContent } from '@/components/ui/card'
import { CleanerService, ConfigService, EventsOn, UsageService } from '@/lib/bridge'
import { errorKind, errorMessage } from '@/lib/errors'
import { formatCount } from '@/lib/format'
import { isTextKey } from '@/lib/i18n'
import { useLocale } from '@/lib/locale'
import type { UsageFile, UsageKind, UsagePathReport, UsageProgress } from '@/lib/types'
import { baseName, back, drill, itemsOf, jump, ReportCache, type SpaceItem, type Trail } from './space-state'
import { layoutTreemap } from './treemap'

type Shown =
  | { kind: 'loading'; path: string }
  | { kind: 'error'; message: string }
  | { kind: 'done'; report: UsagePathReport }

type Note = { tone: 'status' | 'alert'; text: string } | null

/** What can be acted on: a file or folder by its path. */
interface Target {
  path: string
  name: string
  folder: boolean
}

const kindColour = (kind: string) => `var(--kind-${kind}, var(--kind-other))`

/** Where the space of a folder went: its map, its contents, its largest and old files, its kinds. */
export function SpaceView({ onBack, startPath }: { onBack: () => void; startPath?: string }) {
  const { t, tLoose, bytes, locale } = useLocale()
  const cache = useRef(new ReportCache())
  // A drive opened from the home starts there; else the home is measured first.
  const [trail, setTrail] = useState<Trail>(startPath ? [startPath] : [])
  // The folder measured when none is named: the home, as the first answer gave it.
  const [home, setHome] = useState<string | null>(null)
  const [asked, setAsked] = useState('')
  const [shown, setShown] = useState<Shown>({ kind: 'loading', path: '' })
  const [progress, setProgress] = useState<UsageProgress | null>(null)
  const [selected, setSelected] = useState<Target | null>(null)
  const [note, setNote] = useState<Note>(null)
  const [busy, setBusy] = useState(false)
  // Bumped to measure the folder shown again (after a move to the trash).
  const [round, setRound] = useState(0)
  const current = trail.length > 0 ? trail[trail.length - 1]! : null

  useEffect(() => EventsOn('usage:progress', (p) => setProgress(p)), [])

  // Measures the folder shown unless it was measured already; the first
  // time, the home.
  useEffect(() => {
    let live = true
    const cached = current !== null ? cache.current.get(current) : undefined
    if (cached) {
      setShown({ kind: 'done', report: cached })
      return
    }
    setShown({ kind: 'loading', path: current ?? '' })
    setProgress(null)
    UsageService.Usage(current === null ? { depth: 1 } : { paths: [current], depth: 1 }).then(
      (answer) => {
        const report = answer?.paths?.[0]
        if (!live) return
        if (!report) {
          setShown({ kind: 'error', message: '' })
          return
        }
        cache.current.put(report)
        if (current === null) {
          setHome(report.path)
          setTrail([report.path])
        } else if (report.path !== current) {
          // A folder typed in another spelling: the trail names it as measured.
          setTrail((tr) => tr.map((p) => (p === current ? report.path : p)))
        }
        setShown({ kind: 'done', report })
      },
      (e: unknown) => {
        if (live) setShown({ kind: 'error', message: errorMessage(e) })
      },
    )
    return () => {
      live = false
    }
  }, [current, round])

  const open = useCallback((path: string) => {
    setSelected(null)
    setTrail((tr) => drill(tr, path))
  }, [])

  const measure = (e: FormEvent) => {
    e.preventDefault()
    const path = asked.trim()
    setNote(null)
    setSelected(null)
    if (path === '' && home !== null) setTrail([home])
    else if (path !== '') {
      cache.current.forgetAround(path)
      setTrail([path])
      setRound((r) => r + 1)
    }
  }

  const refused = (target: Target, e: unknown): string => {
    const name = target.name
    switch (errorKind(e)) {
      case 'protected':
        return target.path === home ? t('spacemap.refused.home') : t('spacemap.refused.protected', { name })
      case 'notOwned':
        return t('spacemap.refused.notOwned', { name })
      case 'noTrash':
        return t('spacemap.refused.noTrash', { name })
      case 'permission':
        return t('spacemap.refused.permission', { name })
      case 'notFound':
        return t('spacemap.refused.notFound', { name })
      default:
        return t('spacemap.refused.failed', { name, reason: errorMessage(e) })
    }
  }

  const act = async (what: 'trash' | 'keep' | 'open', target: Target) => {
    setBusy(true)
    setNote(null)
    try {
      if (what === 'trash') {
        const result = await CleanerService.TrashPaths([target.path])
        cache.current.forgetAround(target.path)
        setSelected(null)
        // The folder shown went itself: the one above is shown instead.
        if (target.path === current) setTrail(back)
        setRound((r) => r + 1)
        setNote(
          result.errors > 0
            ? { tone: 'alert', text: t('spacemap.partial', { name: target.name, count: formatCount(result.errors, locale) }) }
            : { tone: 'status', text: t('spacemap.trashed', { name: target.name }) },
        )
      } else if (what === 'keep') {
        // A folder is kept with all below it: the folder holding a name inside it.
        const sep = target.path.includes('\\') && !target.path.includes('/') ? '\\' : '/'
        if (target.folder) await ConfigService.KeepPath(`${target.path}${sep}x`, true)
        else await ConfigService.KeepPath(target.path, false)
        setNote({ tone: 'status', text: t('spacemap.kept', { name: target.name }) })
      } else {
        await UsageService.OpenFolder(target.path)
      }
    } catch (e) {
      const text =
        what === 'trash'
          ? refused(target, e)
          : what === 'keep'
            ? t('spacemap.keepFailed', { name: target.name, reason: errorMessage(e) })
            : t('spacemap.openFailed', { reason: errorMessage(e) })
      setNote({ tone: 'alert', text })
    } finally {
      setBusy(false)
    }
  }

  // "other" is a plural form's name in the text tables: that kind's text is "misc".
  const kindName = (kind: string) => {
    const key = `spacemap.kind.${kind === 'other' ? 'misc' : kind}`
    return tLoose(isTextKey(key) ? key : 'spacemap.kind.misc')
  }
  const report = shown.kind === 'done' ? shown.report : null
  const items = useMemo(() => (report ? itemsOf(report, t('spacemap.rest')) : []), [report, t])

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-4">
      <ScreenHeader title={t('spacemap.title')} backLabel={t('spacemap.back')} onBack={onBack} />

      <form className="flex flex-wrap items-end gap-2" onSubmit={measure}>
        <label className="flex min-w-64 flex-1 flex-col gap-1 text-sm font-medium">
          {t('spacemap.folder.label')}
          <input
            type="text"
            value={asked}
            placeholder={home ?? t('spacemap.folder.home')}
            onChange={(e) => setAsked(e.target.value)}
            className="h-9 rounded-md border border-input bg-background px-3 font-normal outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
          />
        </label>
        <Button type="submit" variant="outline">
          {t('spacemap.folder.show')}
        </Button>
      </form>

      {trail.length > 0 && (
        <nav aria-label={t('spacemap.crumbs')} className="flex flex-wrap items-center gap-1 text-sm">
          {trail.length > 1 && (
            <Button
              variant="outline"
              size="sm"
              className="mr-2 gap-1.5"
              onClick={() => {
                setSelected(null)
                setTrail(back)
              }}
            >
              <ArrowUp />
              {t('spacemap.up', { name: baseName(trail[trail.length - 2]!) })}
            </Button>
          )}
          <ol className="flex flex-wrap items-center gap-1">
            {trail.map((path, i) => {
              const last = i === trail.length - 1
              return (
                <li key={path} className="flex items-center gap-1">
                  {i > 0 && <ChevronRight aria-hidden="true" className="size-4 text-muted-foreground" />}
                  {last ? (
                    <span aria-current="page" className="font-medium">
                      {baseName(path)}
                    </span>
                  ) : (
                    <button
                      type="button"
                      className="rounded-sm underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
                      onClick={() => {
                        setSelected(null)
                        setTrail((tr) => jump(tr, i))
                      }}
                    >
                      {baseName(path)}
                    </button>
                  )}
                </li>
              )
            })}
          </ol>
        </nav>
      )}

      {note && (
        <p role={note.tone} className={note.tone === 'alert' ? 'text-sm text-danger-text' : 'text-sm text-success-text'}>
          {note.text}
        </p>
      )}

      {shown.kind === 'loading' && (
        <div className="flex flex-col gap-1">
          <LoadingLine text={t('spacemap.loading', { path: shown.path || (home ?? t('spacemap.folder.home')) })} />
          {progress && (
            <p className="text-sm text-muted-foreground">
              {t('spacemap.progress', { files: formatCount(progress.files, locale), size: bytes(progress.sizeOnDisk) })}
            </p>
          )}
        </div>
      )}
      {shown.kind === 'error' && (
        <p role="alert" className="text-sm text-danger-text">
          {t('spacemap.error', { reason: shown.message })}
        </p>
      )}

      {report && (
        <>
          <p className="text-sm text-muted-foreground">
            {t('spacemap.total', { size: bytes(report.sizeOnDisk), path: report.path })}
          </p>
          {report.unreadable.length > 0 && <p className="text-sm text-notice-text">{t('spacemap.unreadable')}</p>}
          <div className="grid gap-4 lg:grid-cols-[minmax(0,2fr)_minmax(0,1fr)]">
            <div className="flex min-w-0 flex-col gap-4">
              <Treemap
                items={items}
                label={t('spacemap.map', { name: baseName(report.path) })}
                describe={(item) =>
                  item.type === 'folder'
                    ? t('spacemap.cell.folder', { name: item.name, size: bytes(item.size) })
                    : t('spacemap.cell.file', {
                        name: item.name,
                        kind: item.type === 'file' ? kindName(item.kind) : kindName('other'),
                        size: bytes(item.size),
                      })
                }
                selected={selected?.path ?? null}
                onOpen={open}
                onSelect={(item) => setSelected({ path: item.path, name: item.name, folder: item.type === 'folder' })}
              />
              <SelectedBar
                target={selected ?? { path: report.path, name: baseName(report.path), folder: true }}
                busy={busy}
                onAct={(what, target) => void act(what, target)}
              />
              <ContentsTable
                items={items}
                caption={t('spacemap.children', { name: baseName(report.path) })}
                kindName={kindName}
                busy={busy}
                onOpen={open}
                onAct={(what, target) => void act(what, target)}
              />
            </div>
            <div className="flex min-w-0 flex-col gap-4">
              <FileList
                title={t('spacemap.largest')}
                files={report.largestFiles}
                kindName={kindName}
                busy={busy}
                onAct={(what, target) => void act(what, target)}
              />
              <FileList
                title={t('spacemap.old')}
                files={report.largestOldFiles}
                kindName={kindName}
                busy={busy}
                onAct={(what, target) => void act(what, target)}
              />
              <KindTotals kinds={report.kinds} kindName={kindName} />
            </div>
          </div>
        </>
      )}
    </div>
  )
}

type Act = (what: 'trash' | 'keep' | 'open', target: Target) => void

/** The map: one rectangle per child, sized by its space on disk, coloured by its kind. */
function Treemap({
  items,
  label,
  describe,
  selected,
  onOpen,
  onSelect,
}: {
  items: SpaceItem[]
  label: string
  describe: (item: SpaceItem) => string
  selected: string | null
  onOpen: (path: string) => void
  onSelect: (item: SpaceItem) => void
}) {
  const box = useRef<HTMLDivElement>(null)
  const [size, setSize] = useState({ width: 640, height: 360 })
  useLayoutEffect(() => {
    const el = box.current
    if (!el) return
    const measure = () => {
      const width = el.clientWidth
      if (width > 0) setSize({ width, height: Math.round(Math.min(480, Math.max(240, width * 0.56))) })
    }
    measure()
    if (typeof ResizeObserver === 'undefined') return
    const watch = new ResizeObserver(measure)
    watch.observe(el)
    return () => watch.disconnect()
  }, [])
  const cells = useMemo(() => layoutTreemap(items, (i) => i.size, size.width, size.height), [items, size])
  return (
    <div
      ref={box}
      role="group"
      aria-label={label}
      className="relative w-full overflow-hidden rounded-lg border bg-card"
      style={{ height: size.height }}
    >
      {cells.map(({ item, x, y, width, height }) => {
        const roomy = width > 70 && height > 34
        const colour = kindColour(item.type === 'file' ? item.kind : item.type === 'folder' ? 'folder' : 'other')
        const common = {
          className:
            'absolute flex flex-col items-start justify-start overflow-hidden rounded-sm border-2 bg-card p-1 text-left text-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring ' +
            (item.type === 'rest' ? 'border-dashed' : '') +
            (selected === item.path ? ' ring-[3px] ring-ring' : ''),
          style: { left: x, top: y, width, height, borderColor: colour },
        }
        const inner = (
          <>
            <span aria-hidden="true" className="pointer-events-none absolute inset-0 opacity-30" style={{ background: colour }} />
            {roomy && <span className="relative block w-full truncate font-medium text-foreground">{item.name}</span>}
          </>
        )
        if (item.type === 'rest')
          return (
            <div key={item.path} {...common} role="img" aria-label={describe(item)} title={describe(item)}>
              {inner}
            </div>
          )
        return (
          <button
            key={item.path}
            type="button"
            {...common}
            aria-label={describe(item)}
            title={describe(item)}
            aria-pressed={item.type === 'file' ? selected === item.path : undefined}
            onFocus={() => onSelect(item)}
            onClick={() => (item.type === 'folder' ? onOpen(item.path) : onSelect(item))}
          >
            {inner}
          </button>
        )
      })}
    </div>
  )
}

/** The actions on the file or folder picked in the map; none picked: the folder shown. */
function SelectedBar({ target, busy, onAct }: { target: Target; busy: boolean; onAct: Act }) {
  const { t } = useLocale()
  return (
    <div className="flex flex-col gap-2 rounded-lg border p-3" aria-label={t('spacemap.selected', { name: target.name })} role="group">
      <p className="text-sm text-muted-foreground">{t('spacemap.selectHint')}</p>
      <div className="flex flex-wrap items-center gap-2">
        <span className="mr-2 min-w-0 truncate text-sm font-medium">{t('spacemap.selected', { name: target.name })}</span>
        <Actions target={target} busy={busy} onAct={onAct} />
      </div>
    </div>
  )
}

function Actions({ target, busy, onAct }: { target: Target; busy: boolean; onAct: Act }) {
  const { t } = useLocale()
  const name = target.name
  return (
    <span className="flex flex-wrap gap-1">
      <Button variant="outline" size="sm" className="gap-1.5" disabled={busy} aria-label={t('spacemap.action.trashNamed', { name })} onClick={() => onAct('trash', target)}>
        <Trash2 />
        {t('spacemap.action.trash')}
      </Button>
      <Button variant="ghost" size="sm" className="gap-1.5" disabled={busy} aria-label={t('spacemap.action.keepNamed', { name })} onClick={() => onAct('keep', target)}>
        <ShieldCheck />
        {t('spacemap.action.keep')}
      </Button>
      <Button variant="ghost" size="sm" className="gap-1.5" disabled={busy} aria-label={t('spacemap.action.openFolderNamed', { name })} onClick={() => onAct('open', target)}>
        <FolderOpen />
        {t('spacemap.action.openFolder')}
      </Button>
    </span>
  )
}

/** The map's list form: every child with its kind and size. */
function ContentsTable({
  items,
  caption,
  kindName,
  busy,
  onOpen,
  onAct,
}: {
  items: SpaceItem[]
  caption: string
  kindName: (kind: string) => string
  busy: boolean
  onOpen: (path: string) => void
  onAct: Act
}) {
  const { t, bytes } = useLocale()
  return (
    <Card>
      <CardContent className="py-4">
        <table className="w-full text-sm">
          <caption className="mb-2 text-left font-semibold">{caption}</caption>
          <thead>
            <tr className="text-left text-muted-foreground">
              <th scope="col" className="font-medium">{t('spacemap.col.name')}</th>
              <th scope="col" className="font-medium">{t('spacemap.col.kind')}</th>
              <th scope="col" className="text-right font-medium">{t('spacemap.col.size')}</th>
              <th scope="col" className="sr-only">{t('spacemap.col.actions')}</th>
            </tr>
          </thead>
          <tbody>
            {items.length === 0 && (
              <tr>
                <td colSpan={4} className="py-2 text-muted-foreground">{t('spacemap.none')}</td>
              </tr>
            )}
            {items.map((item) => (
              <tr key={item.path} className="border-t">
                <td className="max-w-0 truncate py-1.5 pr-2">
                  <span className="mr-2 inline-block size-3 rounded-sm align-middle" aria-hidden="true" style={{ background: kindColour(item.type === 'file' ? item.kind : item.type === 'folder' ? 'folder' : 'other') }} />
                  {item.type === 'folder' ? (
                    <button
                      type="button"
                      className="rounded-sm underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
                      aria-label={t('spacemap.openNamed', { name: item.name })}
                      onClick={() => onOpen(item.path)}
                    >
                      {item.name}
                    </button>
                  ) : (
                    item.name
                  )}
                </td>
                <td className="py-1.5 pr-2 text-muted-foreground">
                  {kindName(item.type === 'file' ? item.kind : item.type === 'folder' ? 'folder' : 'other')}
                </td>
                <td className="py-1.5 pr-2 text-right tabular-nums">{bytes(item.size)}</td>
                <td className="py-1.5 text-right">
                  {item.type !== 'rest' && (
                    <Actions target={{ path: item.path, name: item.name, folder: item.type === 'folder' }} busy={busy} onAct={onAct} />
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </CardContent>
    </Card>
  )
}

function FileList({
  title,
  files,
  kindName,
  busy,
  onAct,
}: {
  title: string
  files: UsageFile[]
  kindName: (kind: string) => string
  busy: boolean
  onAct: Act
}) {
  const { t, bytes } = useLocale()
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h2 className="font-semibold">{title}</h2>
      {files.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('spacemap.none')}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {files.map((f) => {
            const name = baseName(f.path)
            return (
              <li key={f.path} className="flex flex-col gap-1 rounded-md border p-2 text-sm">
                <span className="flex items-center justify-between gap-2">
                  <span className="min-w-0 truncate font-medium" title={f.path}>
                    <span className="mr-2 inline-block size-3 rounded-sm align-middle" aria-hidden="true" style={{ background: kindColour(f.kind) }} />
                    {name}
                  </span>
                  <span className="shrink-0 tabular-nums">{bytes(f.sizeOnDisk)}</span>
                </span>
                <span className="text-xs text-muted-foreground">{kindName(f.kind)}</span>
                <Actions target={{ path: f.path, name, folder: false }} busy={busy} onAct={onAct} />
              </li>
            )
          })}
        </ul>
      )}
    </section>
  )
}

function KindTotals({ kinds, kindName }: { kinds: UsageKind[]; kindName: (kind: string) => string }) {
  const { t, bytes } = useLocale()
  const shown = kinds.filter((k) => k.sizeOnDisk > 0).sort((a, b) => b.sizeOnDisk - a.sizeOnDisk)
  return (
    <section aria-label={t('spacemap.kinds')} className="flex flex-col gap-2">
      <h2 className="font-semibold">{t('spacemap.kinds')}</h2>
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('spacemap.none')}</p>
      ) : (
        <ul className="flex flex-col gap-1 text-sm">
          {shown.map((k) => (
            <li key={k.kind} className="flex items-center justify-between gap-2">
              <span>
                <span className="mr-2 inline-block size-3 rounded-sm align-middle" aria-hidden="true" style={{ background: kindColour(k.kind) }} />
                {kindName(k.kind)}
              </span>
              <span className="tabular-nums">{bytes(k.sizeOnDisk)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  )
}
