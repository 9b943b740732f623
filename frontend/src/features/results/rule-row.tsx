import { FileText } from 'lucide-react'
import { Checkbox } from '@/components/ui/checkbox'
import { cn } from '@/lib/cn'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { RuleSummary } from '@/lib/types'
import { riskTint } from './risk'
import { RiskBadge } from './risk-badge'

interface RuleRowProps {
  summary: RuleSummary
  isSelected: boolean
  onToggle: (ruleId: string) => void
}

export function RuleRow({ summary, isSelected, onToggle }: RuleRowProps) {
  const { t, tLoose } = useLocale()
  const name = tLoose(`rule.${summary.ruleId}.name`)
  return (
    <div
      className={cn(
        'flex cursor-pointer items-center gap-3 py-3 pr-4 pl-14 transition-colors hover:bg-accent/50',
        riskTint(summary.risk),
      )}
      onClick={() => onToggle(summary.ruleId)}
    >
      <div className="h-px w-4 shrink-0 bg-border" />
      <Checkbox
        aria-label={name}
        checked={isSelected}
        onCheckedChange={() => onToggle(summary.ruleId)}
        // The row toggles on click too; keep the box's own click from counting twice.
        onClick={(e) => e.stopPropagation()}
      />
      <FileText className="size-4 shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="text-sm font-medium">{name}</span>
          <RiskBadge risk={summary.risk} />
        </div>
        <p className="mt-0.5 truncate text-xs text-muted-foreground">
          {tLoose(`rule.${summary.ruleId}.description`)}
        </p>
      </div>
      <div className="ml-2 shrink-0 text-right">
        <div className="text-sm font-semibold">{formatBytes(summary.totalSize)}</div>
        <div className="text-xs text-muted-foreground">
          {t('category.filesCount', { count: formatCount(summary.fileCount) })}
        </div>
      </div>
    </div>
  )
}
