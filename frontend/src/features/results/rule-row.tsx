import { ChevronRight, FileText } from 'lucide-react'
import { useId, useState } from 'react'
import { RiskBadge } from '@/components/risk-badge'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { cn } from '@/lib/cn'
import { formatBytes, formatCount } from '@/lib/format'
import { isTextKey } from '@/lib/i18n'
import { useLocale } from '@/lib/locale'
import type { RuleSummary } from '@/lib/types'
import { keptGroups, noTrashAmount, noTrashGroups } from './derive'
import { riskTint } from './risk'
import { AgeFilter, KeptByExclusions, SampleFiles } from './rule-keep'

/** The guard's app of a rule the machine policy switches off (its name: the policy files). */
const POLICY_GUARD = 'policy'

interface RuleRowProps {
  summary: RuleSummary
  isSelected: boolean
  onToggle: (ruleId: string) => void
  /** Whether the rule's files that cannot go to the trash are to be deleted for good. */
  forGood?: boolean
  onForGood?: (ruleId: string, on: boolean) => void
}

export function RuleRow({ summary, isSelected, onToggle, forGood = false, onForGood }: RuleRowProps) {
  const { t, tLoose, tn, locale } = useLocale()
  const name = tLoose(`rule.${summary.ruleId}.name`)
  // Held back while its program runs: never ticked, the box disabled. A rule
  // that found nothing has nothing to clean: never ticked either.
  const guard = summary.guard
  const empty = !(summary.fileCount > 0)
  const ticked = isSelected && !guard && !empty
  const toggle = () => {
    if (!guard && !empty) onToggle(summary.ruleId)
  }
  const samples = summary.sampleFiles ?? []
  const targets = Array.isArray(summary.targets) ? summary.targets : []
  const [open, setOpen] = useState(false)
  const detailsId = useId()
  const samplesId = useId()
  const notes = (summary.excluded?.fileCount ?? 0) > 0 || summary.minAgeDays !== undefined
  const row = (
    <div
      className={cn(
        'flex items-center gap-3 py-3 pr-4 pl-14 transition-colors',
        !empty && 'cursor-pointer hover:bg-accent/50',
        riskTint(summary.risk),
      )}
      onClick={toggle}
    >
      <div className="h-px w-4 shrink-0 bg-border" />
      <Checkbox
        aria-label={name}
        checked={ticked}
        disabled={!!guard || empty}
        onCheckedChange={toggle}
        // The row toggles on click too; keep the box's own click from counting twice.
        onClick={(e) => e.stopPropagation()}
      />
      <FileText className="size-4 shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="text-sm font-medium">{name}</span>
          <RiskBadge risk={summary.risk} />
        </div>
        {/* Wrapped, never cut mid-sentence. */}
        <p className="mt-0.5 text-xs break-words text-muted-foreground">
          {tLoose(`rule.${summary.ruleId}.description`)}
        </p>
        {guard && (
          <p className="mt-0.5 text-xs font-medium text-amber-700 dark:text-amber-400" role="status">
            {guard.app === POLICY_GUARD
              ? t('policy.lockedRule', { source: guard.name })
              : t('results.guard.running', { name: guard.name })}
          </p>
        )}
      </div>
      <Button
        size="sm"
        variant="ghost"
        className="h-7 shrink-0 text-xs text-muted-foreground"
        aria-expanded={open}
        aria-controls={detailsId}
        aria-label={t('results.details.of', { name })}
        // The row toggles the rule on click; this button only opens the details.
        onClick={(e) => {
          e.stopPropagation()
          setOpen((o) => !o)
        }}
      >
        <ChevronRight className={cn('transition-transform duration-200', open && 'rotate-90')} />
        {t('results.details.toggle')}
      </Button>
      <div className="ml-2 shrink-0 text-right">
        <div className="text-sm font-semibold">{formatBytes(summary.totalSize, locale)}</div>
        <div className="text-xs text-muted-foreground">
          {tn('category.filesCount', summary.fileCount, { count: formatCount(summary.fileCount, locale) })}
        </div>
      </div>
    </div>
  )
  return (
    <>
      {row}
      <RuleNotes summary={summary} isSelected={ticked} forGood={forGood} onForGood={onForGood} />
      {notes && (
        <div className="flex flex-col gap-1 pr-4 pb-3 pl-[8.75rem] text-xs text-muted-foreground">
          <KeptByExclusions summary={summary} />
          {summary.minAgeDays !== undefined && <AgeFilter ruleId={summary.ruleId} days={summary.minAgeDays} />}
        </div>
      )}
      {/* Kept mounted while closed, so what was kept stays shown as kept. */}
      <div
        id={detailsId}
        hidden={!open}
        className="flex flex-col gap-2 pr-4 pb-3 pl-[8.75rem] text-xs text-muted-foreground"
      >
        {targets.length > 0 && (
          <div>
            <p className="font-medium text-foreground">{t('results.details.targets')}</p>
            <ul aria-label={t('results.details.targets')} className="flex flex-col">
              {targets.map((target, i) => (
                <li key={`${i}:${target}`} className="font-mono break-all">
                  {target}
                </li>
              ))}
            </ul>
          </div>
        )}
        {samples.length > 0 ? (
          <div>
            <p className="font-medium text-foreground">{t('results.details.largest')}</p>
            <SampleFiles id={samplesId} name={name} files={samples} />
          </div>
        ) : (
          empty && <p>{t('results.details.none')}</p>
        )}
      </div>
    </>
  )
}

/**
 * Under the rule: the files its clean cannot take to the trash, with the
 * choice to delete them for good, and the files this user cannot remove.
 */
function RuleNotes({ summary, isSelected, forGood, onForGood }: Omit<RuleRowProps, 'onToggle'>) {
  const { t, tn, locale } = useLocale()
  const boxId = useId()
  const linesId = useId()
  const noTrash = noTrashGroups(summary)
  const kept = keptGroups(summary)
  if (noTrash.length === 0 && kept.length === 0) return null
  const reason = (prefix: 'results.kept.reason' | 'results.noTrash.reason', code: string, where: string) => {
    const key = `${prefix}.${code}`
    return isTextKey(key) ? t(key, { where }) : t(`${prefix}.unknown`, { where })
  }
  const noTrashFiles = noTrashAmount(summary).files
  return (
    <div className="flex flex-col gap-1 pr-4 pb-3 pl-[8.75rem] text-xs text-muted-foreground">
      {noTrash.length > 0 && (
        <>
          <div id={linesId}>
            {noTrash.map((g, i) => (
              <p key={`${i}:${g.reason}:${g.where}`}>
                {tn('results.noTrash.count', g.fileCount, {
                  count: formatCount(g.fileCount, locale),
                  size: formatBytes(g.totalSize, locale),
                })}
                : {reason('results.noTrash.reason', g.reason, g.where)}
              </p>
            ))}
          </div>
          <div className="flex items-center gap-2">
            <Checkbox
              id={boxId}
              aria-describedby={linesId}
              checked={forGood === true}
              disabled={!isSelected || !onForGood}
              onCheckedChange={(value) => onForGood?.(summary.ruleId, value === true)}
            />
            <label htmlFor={boxId} className="cursor-pointer font-medium text-foreground">
              {tn('results.noTrash.forGood', noTrashFiles)}
            </label>
          </div>
        </>
      )}
      {kept.map((g, i) => (
        <p key={`${i}:${g.reason}:${g.where}`}>
          {tn('results.kept.count', g.fileCount, { count: formatCount(g.fileCount, locale), size: formatBytes(g.totalSize, locale) })}
          : {reason('results.kept.reason', g.reason, g.where)}
        </p>
      ))}
    </div>
  )
}
