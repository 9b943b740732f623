import type { RuleSummary, ScanResult } from '@/lib/types'

export function summary(ruleId: string, risk: string, fileCount: number, totalSize: number): RuleSummary {
  return { ruleId, ruleName: ruleId, description: '', risk, category: '', fileCount, totalSize, sampleFiles: [] }
}

/** A scan result whose totals are the sums of its rules, like the engine's. */
export function scanResult(categories: Record<string, RuleSummary[]>): ScanResult {
  let totalSize = 0
  let totalFiles = 0
  for (const rules of Object.values(categories)) {
    for (const r of rules) {
      totalSize += r.totalSize
      totalFiles += r.fileCount
    }
  }
  return { categories, totalSize, totalFiles, duration: 1, cancelled: false }
}

/** A summary with files that cannot go to the trash, files this user cannot remove, and bytes by drive. */
export function placed(
  base: RuleSummary,
  parts: Pick<RuleSummary, 'noTrash' | 'kept' | 'drives'>,
): RuleSummary {
  return { ...base, ...parts }
}
