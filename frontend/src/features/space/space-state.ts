// The Space screen's way through the folders: the folders opened from the
// measured one down to the one shown (the breadcrumbs), and the reports
// already fetched, so that going back shows them at once.
import type { UsageFile, UsagePathReport } from '@/lib/types'

/** The folders opened, the measured one first; never empty once a folder is measured. */
export type Trail = readonly string[]

/** Opens a subfolder of the one shown. */
export function drill(trail: Trail, path: string): Trail {
  if (trail.length > 0 && trail[trail.length - 1] === path) return trail
  return [...trail, path]
}

/** Back to the folder above the one shown; the measured folder stays. */
export function back(trail: Trail): Trail {
  return trail.length > 1 ? trail.slice(0, -1) : trail
}

/** Back to the index-th folder of the trail (a breadcrumb). */
export function jump(trail: Trail, index: number): Trail {
  if (index < 0 || index >= trail.length - 1) return trail
  return trail.slice(0, index + 1)
}

/** The last part of a path (either separator); the path itself for a top. */
export function baseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '')
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
  const name = cut >= 0 ? trimmed.slice(cut + 1) : trimmed
  return name === '' ? path : name
}

/** The folder holding a path ("" when it has none). */
export function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  if (cut < 0) return ''
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut)
}

/** One rectangle of a folder's map. */
export type SpaceItem =
  | { type: 'folder'; path: string; name: string; size: number }
  | { type: 'file'; path: string; name: string; size: number; kind: string; file: UsageFile }
  /** The files of the folder that no list names, together. */
  | { type: 'rest'; path: string; name: string; size: number }

/**
 * What a folder's report shows on its map: its subfolders, the listed
 * largest files that lie directly in it, and the rest of its own space as
 * one piece. Biggest first.
 */
export function itemsOf(report: UsagePathReport, restName: string): SpaceItem[] {
  const items: SpaceItem[] = report.children.map((c) => ({
    type: 'folder',
    path: c.path,
    name: baseName(c.path),
    size: c.sizeOnDisk,
  }))
  const seen = new Set<string>()
  for (const f of [...report.largestFiles, ...report.largestOldFiles]) {
    if (seen.has(f.path) || parentOf(f.path) !== report.path) continue
    seen.add(f.path)
    items.push({ type: 'file', path: f.path, name: baseName(f.path), size: f.sizeOnDisk, kind: f.kind, file: f })
  }
  const named = items.reduce((sum, i) => sum + i.size, 0)
  const rest = report.sizeOnDisk - named
  if (rest > 0) items.push({ type: 'rest', path: `${report.path}\u0000rest`, name: restName, size: rest })
  return items.sort((a, b) => b.size - a.size || a.name.localeCompare(b.name))
}

/**
 * The reports fetched so far, by folder. A folder changed by a move to the
 * trash is forgotten with every folder above it (their sizes changed too).
 */
export class ReportCache {
  private readonly reports = new Map<string, UsagePathReport>()

  get(path: string): UsagePathReport | undefined {
    return this.reports.get(path)
  }

  put(report: UsagePathReport): void {
    this.reports.set(report.path, report)
  }

  /** Forgets what was measured of path's folder and of every folder holding it. */
  forgetAround(path: string): void {
    for (const key of [...this.reports.keys()]) {
      if (key === path || path.startsWith(key.endsWith('/') || key.endsWith('\\') ? key : `${key}/`) ||
          path.startsWith(`${key}\\`) || key.startsWith(`${path}/`) || key.startsWith(`${path}\\`))
        this.reports.delete(key)
    }
  }
}
