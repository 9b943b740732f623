import { ChevronRight } from 'lucide-react'
import { useState } from 'react'
import { Badge } from '@/components/ui/badge'
import { Checkbox } from '@/components/ui/checkbox'
import { cn } from '@/lib/cn'
import { useCounted } from '@/lib/counted'
import { formatBytes } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { RuleSummary } from '@/lib/types'
import { categoryColor, categoryIcon } from './risk'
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
  const { t, tLoose, locale } = useLocale()
  const counted = useCounted()
  const [open, setOpen] = useState(true)
  const [nothingOpen, setNothingOpen] = useState(false)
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

  return (
    <div className="overflow-hidden rounded-xl border bg-card">
      {/* The whole header opens and closes the group on a click; for the
          keyboard and screen readers that is the chevron's button, so that
          the tick box is no control inside another. */}
      <div
        className="flex w-full cursor-pointer items-center gap-3 px-4 py-3 text-left transition-colors select-none hover:bg-accent"
        onClick={() => setOpen((o) => !o)}
      >
        <button
          type="button"
          aria-expanded={open}
          aria-label={label}
          className="-m-1 shrink-0 rounded-sm p-1 text-muted-foreground outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
          onClick={(e) => {
            e.stopPropagation()
            setOpen((o) => !o)
          }}
        >
          <ChevronRight aria-hidden="true" className={cn('size-4 transition-transform duration-200', open && 'rotate-90')} />
        </button>
        <Checkbox
          className="size-5"
          aria-label={label}
          checked={checked}
          onCheckedChange={(value) => onToggleAll(ids, value === true)}
          onClick={(e) => e.stopPropagation()}
        />
        <Icon className="size-5 shrink-0" style={{ color: categoryColor(name) }} />
        <span className="text-base font-semibold">{label}</span>
        <div className="ml-auto flex items-center gap-3">
          <Badge variant="secondary">{counted('category.filesCount', files)}</Badge>
          <span className="min-w-20 text-right text-sm font-semibold text-primary">{formatBytes(total, locale)}</span>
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
            // Folded into one line that opens on demand: rows of 0 B with
            // nothing to tick only push what was found out of view.
            <section aria-label={`${label}: ${t('results.nothingFound')}`} className={cn(found.length > 0 && 'border-t')}>
              <button
                type="button"
                aria-expanded={nothingOpen}
                className="flex w-full items-center gap-1.5 bg-muted/40 px-4 py-1.5 pl-14 text-left text-xs font-medium text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset"
                onClick={() => setNothingOpen((o) => !o)}
              >
                <ChevronRight aria-hidden="true" className={cn('size-3.5 transition-transform duration-200', nothingOpen && 'rotate-90')} />
                {t('results.nothingFound')} · {counted('results.nothingFound.rules', nothing.length)}
              </button>
              {nothingOpen &&
                nothing.map((r, i) => (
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
