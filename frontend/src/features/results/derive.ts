import type { CleanOptions, DriveSpace, KeptGroup, NoTrashGroup, RiskLevel, RuleSummary, ScanResult } from '@/lib/types'

const none: ReadonlySet<string> = new Set()

// Older services send neither list; a malformed entry counts as nothing.
function groups<T extends { fileCount: number; totalSize: number }>(list: T[] | undefined): T[] {
  return Array.isArray(list) ? list.filter((g) => g && g.fileCount > 0) : []
}

/** The rule's files that cannot go to the trash, by cause. */
export function noTrashGroups(r: RuleSummary): NoTrashGroup[] {
  return groups(r.noTrash)
}

/** The rule's files this user cannot remove, by cause. */
export function keptGroups(r: RuleSummary): KeptGroup[] {
  return groups(r.kept)
}

export interface Amount {
  files: number
  bytes: number
}

function sum(list: ReadonlyArray<{ fileCount: number; totalSize: number }>): Amount {
  let files = 0
  let bytes = 0
  for (const g of list) {
    files += g.fileCount
    bytes += g.totalSize
  }
  return { files, bytes }
}

/** Files and bytes of the rule that cannot go to the trash. */
export function noTrashAmount(r: RuleSummary): Amount {
  return sum(noTrashGroups(r))
}

/**
 * What a clean of the rule would remove: its counted files, less those that
 * cannot go to the trash unless they are chosen to be deleted for good.
 */
export function cleanAmount(r: RuleSummary, deleteForGood: ReadonlySet<string>): Amount {
  const left = deleteForGood.has(r.ruleId) ? { files: 0, bytes: 0 } : noTrashAmount(r)
  return { files: Math.max(0, r.fileCount - left.files), bytes: Math.max(0, r.totalSize - left.bytes) }
}

/** What a clean of the ticked rules would remove, all rules together. */
export function selectedAmount(
  result: ScanResult,
  selected: ReadonlySet<string>,
  deleteForGood: ReadonlySet<string> = new Set(),
): Amount {
  let files = 0
  let bytes = 0
  for (const [, rules] of resultCategories(result))
    for (const r of rules) {
      if (!selected.has(r.ruleId) || r.guard || r.fileCount <= 0) continue
      const a = cleanAmount(r, deleteForGood)
      files += a.files
      bytes += a.bytes
    }
  return { files, bytes }
}

/**
 * The result's categories in the order the service wrote them (ascending by
 * name). JSON.parse moves integer-like keys to the front, so the order is
 * restored by sorting rather than trusted from the object.
 */
export function resultCategories(result: ScanResult): Array<[string, RuleSummary[]]> {
  return Object.keys(result.categories ?? {})
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((name) => [name, result.categories[name] ?? []])
}

/**
 * The clean's second argument: the rules of the clean whose files that cannot
 * go to the trash are chosen to be deleted for good; undefined when none are.
 */
export function cleanOptions(
  result: ScanResult,
  selected: ReadonlySet<string>,
  deleteForGood: ReadonlySet<string>,
): CleanOptions | undefined {
  const ids: string[] = []
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (
        selected.has(r.ruleId) &&
        !r.guard &&
        r.fileCount > 0 &&
        deleteForGood.has(r.ruleId) &&
        noTrashAmount(r).files > 0
      )
        ids.push(r.ruleId)
    }
  }
  return ids.length > 0 ? { deleteForGood: ids } : undefined
}

/** Ids of the ticked rules that found files and are offered (no running program holds them): what a clean sends. */
export function cleanList(result: ScanResult, selected: ReadonlySet<string>): string[] {
  const ids: string[] = []
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (selected.has(r.ruleId) && !r.guard && r.fileCount > 0) ids.push(r.ruleId)
    }
  }
  return ids
}

export interface CategoryTotals {
  name: string
  /** Largest first; ties keep the result's order. */
  rules: RuleSummary[]
  total: number
  selectedSize: number
  fileCount: number
}

/**
 * Categories by total size, largest first; ties keep the result's order. The
 * selected size of a ticked rule leaves out the files that cannot go to the
 * trash unless they are chosen to be deleted for good.
 */
export function orderedCategories(
  result: ScanResult,
  selected: ReadonlySet<string>,
  deleteForGood: ReadonlySet<string> = none,
): CategoryTotals[] {
  const list = resultCategories(result).map(([name, rules]) => {
    let total = 0
    let selectedSize = 0
    let fileCount = 0
    for (const r of rules) {
      total += r.totalSize
      fileCount += r.fileCount
      if (selected.has(r.ruleId) && !r.guard) selectedSize += cleanAmount(r, deleteForGood).bytes
    }
    // Array.prototype.sort is stable, which keeps ties in result order.
    const sorted = [...rules].sort((a, b) => b.totalSize - a.totalSize)
    return { name, rules: sorted, total, selectedSize, fileCount }
  })
  return list.sort((a, b) => b.total - a.total)
}

export interface RiskLine {
  risk: RiskLevel
  fileCount: number
  totalSize: number
}

/**
 * The confirmation's lines, one per risk level of the ticked rules (with or
 * without files), in the order the levels are first met.
 */
export function riskBreakdown(
  result: ScanResult,
  selected: ReadonlySet<string>,
  deleteForGood: ReadonlySet<string> = none,
): RiskLine[] {
  const lines = new Map<string, RiskLine>()
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (!selected.has(r.ruleId) || r.guard) continue
      let line = lines.get(r.risk)
      if (!line) {
        line = { risk: r.risk, fileCount: 0, totalSize: 0 }
        lines.set(r.risk, line)
      }
      const amount = cleanAmount(r, deleteForGood)
      line.fileCount += amount.files
      line.totalSize += amount.bytes
    }
  }
  return [...lines.values()]
}

export interface PlanLine {
  summary: RuleSummary
  /** Whether the rule deletes its files outright; null when that is not known. */
  permanent: boolean | null
  /** What goes the rule's road: its files less those that cannot go to the trash. */
  files: number
  bytes: number
  /** The files that cannot go to the trash, chosen to be deleted for good; 0 when not chosen. */
  forGoodFiles: number
  forGoodBytes: number
  /** The files that cannot go to the trash and are left in place (not chosen), by cause. */
  left: NoTrashGroup[]
}

export interface CleanPlan {
  /** The rules a clean would run (ticked, with files), in the result order. */
  lines: PlanLine[]
  /** Files and bytes known to be deleted outright (chosen files that cannot go to the trash included). */
  permanentFiles: number
  permanentBytes: number
  /** Whether some rule's road is not known. */
  unknown: boolean
}

/** The rules a clean would run, each with where its files go. */
export function cleanPlan(
  result: ScanResult,
  selected: ReadonlySet<string>,
  permanentRules: ReadonlySet<string> | null,
  deleteForGood: ReadonlySet<string> = none,
): CleanPlan {
  const plan: CleanPlan = { lines: [], permanentFiles: 0, permanentBytes: 0, unknown: false }
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (!selected.has(r.ruleId) || r.guard || r.fileCount <= 0) continue
      const permanent = permanentRules ? permanentRules.has(r.ruleId) : null
      const noTrash = noTrashAmount(r)
      const chosen = deleteForGood.has(r.ruleId) ? noTrash : { files: 0, bytes: 0 }
      const line: PlanLine = {
        summary: r,
        permanent,
        files: Math.max(0, r.fileCount - noTrash.files),
        bytes: Math.max(0, r.totalSize - noTrash.bytes),
        forGoodFiles: chosen.files,
        forGoodBytes: chosen.bytes,
        left: deleteForGood.has(r.ruleId) ? [] : noTrashGroups(r),
      }
      plan.lines.push(line)
      if (permanent === null) plan.unknown = true
      if (permanent) {
        plan.permanentFiles += line.files
        plan.permanentBytes += line.bytes
      }
      plan.permanentFiles += line.forGoodFiles
      plan.permanentBytes += line.forGoodBytes
    }
  }
  return plan
}

export interface DriveOutlook {
  drive: string
  /** Free bytes when the scan ended. */
  now: number
  /** After the clean: what is deleted for good gives room back at once. */
  afterClean: number
  /** After the clean and emptying the trash. */
  afterTrash: number
}

/**
 * Free space on each drive of the result that the clean of the ticked rules
 * would remove something from, in the result's order.
 */
export function freeSpace(
  result: ScanResult,
  selected: ReadonlySet<string>,
  deleteForGood: ReadonlySet<string> = none,
): DriveOutlook[] {
  const gains = new Map<string, { now: number; trash: number }>()
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (!selected.has(r.ruleId) || r.guard || r.fileCount <= 0 || !Array.isArray(r.drives)) continue
      const chosen = deleteForGood.has(r.ruleId)
      for (const d of r.drives) {
        if (!d || typeof d.drive !== 'string') continue
        const noTrash = d.noTrashSize ?? 0
        const now = (d.forGoodSize ?? 0) + (chosen ? noTrash : 0)
        const trash = (d.totalSize ?? 0) - (chosen ? 0 : noTrash)
        const gain = gains.get(d.drive) ?? { now: 0, trash: 0 }
        gain.now += now
        gain.trash += trash
        gains.set(d.drive, gain)
      }
    }
  }
  const drives: DriveSpace[] = Array.isArray(result.drives) ? result.drives : []
  const out: DriveOutlook[] = []
  for (const d of drives) {
    const gain = gains.get(d?.drive)
    if (!gain || gain.trash <= 0) continue
    out.push({ drive: d.drive, now: d.freeBytes, afterClean: d.freeBytes + gain.now, afterTrash: d.freeBytes + gain.trash })
  }
  return out
}
