import { ChevronRight } from 'lucide-react'
import { useState, type KeyboardEvent } from 'react'
import { Badge } from '@/components/ui/badge'
import { Checkbox } from '@/components/ui/checkbox'
import { cn } from '@/lib/cn'
import { formatBytes } from '@/lib/format'
import { useCounted } from '@/features/history/undo'
import { useLocale } from '@/lib/locale'
import type { RuleSummary } from '@/lib/types'
import { categoryIcon } from './risk'
import { RuleRow } from './rule-row'

interface CategoryGroupProps {
  name: string
  rules: RuleSummary[]
  selectedRules: ReadonlySet<string>
  onToggleRule: (ruleId: string) => void
  onToggleAll: (ruleIds: string[], on: boolean) => void
  /** Rules whose files that cannot go to the trash are to be deleted for good. */
  deleteForGood?: ReadonlySet<string>
  onForGood?: (ruleId: string, on: boolean) => void
}

export function CategoryGroup({
  name,
  rules,
  selectedRules,
  onToggleRule,
  onToggleAll,
  deleteForGood,
  onForGood,
}: CategoryGroupProps) {
  const { t, tLoose } = useLocale()
  const counted = useCounted()
  const [open, setOpen] = useState(true)
  const Icon = categoryIcon(name)
  // Rules that found something come first; those that found nothing are shown
  // apart, below them, and have nothing to tick.
  const { found, nothing } = splitByFound(rules)
  // Rules a running program holds back are never ticked, not even with the whole category.
  const ids = found.filter((r) => !r.guard).map((r) => r.ruleId)
  const ticked = ids.filter((id) => selectedRules.has(id)).length
  const checked = ids.length > 0 && ticked === ids.length ? true : ticked > 0 ? 'indeterminate' : false
  const total = rules.reduce((sum, r) => sum + r.totalSize, 0)
  const files = rules.reduce((sum, r) => sum + r.fileCount, 0)
  const label = tLoose(`category.${name}`)

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      setOpen((o) => !o)
    }
  }

  return (
    <div className="overflow-hidden rounded-xl border bg-card">
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        className="flex w-full cursor-pointer items-center gap-3 px-4 py-3 text-left transition-colors outline-none select-none hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset"
        onClick={() => setOpen((o) => !o)}
        onKeyDown={onKeyDown}
      >
        <ChevronRight
          className={cn('size-4 shrink-0 text-muted-foreground transition-transform duration-200', open && 'rotate-90')}
        />
        <Checkbox
          className="size-5"
          aria-label={label}
          checked={checked}
          onCheckedChange={(value) => onToggleAll(ids, value === true)}
          onClick={(e) => e.stopPropagation()}
        />
        <Icon className="size-5 shrink-0 text-primary" />
        <span className="text-base font-semibold">{label}</span>
        <div className="ml-auto flex items-center gap-3">
          <Badge variant="secondary">{counted('category.filesCount', files)}</Badge>
          <span className="min-w-20 text-right text-sm font-semibold text-primary">{formatBytes(total)}</span>
        </div>
      </div>
      {open && (
        <div className="border-t">
          {found.map((r, i) => (
            <div key={r.ruleId} className={cn(i < found.length - 1 && 'border-b border-border/50')}>
              <RuleRow
                summary={r}
                isSelected={selectedRules.has(r.ruleId)}
                onToggle={onToggleRule}
                forGood={deleteForGood?.has(r.ruleId) ?? false}
                onForGood={onForGood}
              />
            </div>
          ))}
          {nothing.length > 0 && (
            <section aria-label={`${label}: ${t('results.nothingFound')}`} className={cn(found.length > 0 && 'border-t')}>
              <p className="bg-muted/40 px-4 py-1.5 pl-14 text-xs font-medium text-muted-foreground">
                {t('results.nothingFound')}
              </p>
              {nothing.map((r, i) => (
                <div key={r.ruleId} className={cn(i < nothing.length - 1 && 'border-b border-border/50')}>
                  <RuleRow summary={r} isSelected={false} onToggle={onToggleRule} />
                </div>
              ))}
            </section>
          )}
        </div>
      )}
    </div>
  )
}

/** The rules that found files, in the order given, and apart those that found none. */
export function splitByFound(rules: readonly RuleSummary[]): { found: RuleSummary[]; nothing: RuleSummary[] } {
  const found: RuleSummary[] = []
  const nothing: RuleSummary[] = []
  for (const r of rules) (r.fileCount > 0 ? found : nothing).push(r)
  return { found, nothing }
}
