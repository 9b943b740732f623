import type { RiskLevel, RuleSummary, ScanResult } from '@/lib/types'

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

/** Ids of the ticked rules that found files: what a clean sends. */
export function cleanList(result: ScanResult, selected: ReadonlySet<string>): string[] {
  const ids: string[] = []
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (selected.has(r.ruleId) && r.fileCount > 0) ids.push(r.ruleId)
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

/** Categories by total size, largest first; ties keep the result's order. */
export function orderedCategories(result: ScanResult, selected: ReadonlySet<string>): CategoryTotals[] {
  const list = resultCategories(result).map(([name, rules]) => {
    let total = 0
    let selectedSize = 0
    let fileCount = 0
    for (const r of rules) {
      total += r.totalSize
      fileCount += r.fileCount
      if (selected.has(r.ruleId)) selectedSize += r.totalSize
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
export function riskBreakdown(result: ScanResult, selected: ReadonlySet<string>): RiskLine[] {
  const lines = new Map<string, RiskLine>()
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (!selected.has(r.ruleId)) continue
      let line = lines.get(r.risk)
      if (!line) {
        line = { risk: r.risk, fileCount: 0, totalSize: 0 }
        lines.set(r.risk, line)
      }
      line.fileCount += r.fileCount
      line.totalSize += r.totalSize
    }
  }
  return [...lines.values()]
}

export interface PlanLine {
  summary: RuleSummary
  /** Whether the rule deletes its files outright; null when that is not known. */
  permanent: boolean | null
}

export interface CleanPlan {
  /** The rules a clean would run (ticked, with files), in the result order. */
  lines: PlanLine[]
  /** Files and bytes of the rules known to delete outright. */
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
): CleanPlan {
  const plan: CleanPlan = { lines: [], permanentFiles: 0, permanentBytes: 0, unknown: false }
  for (const [, rules] of resultCategories(result)) {
    for (const r of rules) {
      if (!selected.has(r.ruleId) || r.fileCount <= 0) continue
      const permanent = permanentRules ? permanentRules.has(r.ruleId) : null
      plan.lines.push({ summary: r, permanent })
      if (permanent === null) plan.unknown = true
      if (permanent) {
        plan.permanentFiles += r.fileCount
        plan.permanentBytes += r.totalSize
      }
    }
  }
  return plan
}
