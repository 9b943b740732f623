import { Trash2, TriangleAlert } from 'lucide-react'
import { Fragment, useEffect, useId, useState } from 'react'
import { riskVariant } from '@/components/risk-badge'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Checkbox } from '@/components/ui/checkbox'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { formatBytes, formatCount } from '@/lib/format'
import { isTextKey } from '@/lib/i18n'
import { useLocale } from '@/lib/locale'
import type { RuleSummary, ScanResult } from '@/lib/types'
import { cleanPlan, riskBreakdown, type PlanLine } from './derive'

interface ConfirmCleanDialogProps {
  isOpen: boolean
  onClose: () => void
  onConfirm: () => void
  result: ScanResult
  selectedRules: ReadonlySet<string>
  /** Ids of the rules that delete outright; null when not known. */
  permanentRules: ReadonlySet<string> | null
  /** Rules whose files that cannot go to the trash are to be deleted for good. */
  deleteForGood?: ReadonlySet<string>
}

export function ConfirmCleanDialog({
  isOpen,
  onClose,
  onConfirm,
  result,
  selectedRules,
  permanentRules,
  deleteForGood,
}: ConfirmCleanDialogProps) {
  const { t, tLoose, tn, locale } = useLocale()
  const lines = riskBreakdown(result, selectedRules, deleteForGood)
  const size = lines.reduce((sum, l) => sum + l.totalSize, 0)
  const advanced = lines.some((l) => l.risk === 'advanced')
  const plan = cleanPlan(result, selectedRules, permanentRules, deleteForGood)
  const noTrashFiles = plan.lines.reduce((n, l) => n + l.forGoodFiles, 0)
  const noTrashBytes = plan.lines.reduce((n, l) => n + l.forGoodBytes, 0)
  // Files that cannot come back need an explicit yes; so do files whose road is not known.
  const needsAck = plan.permanentFiles > 0 || plan.unknown
  const [acknowledged, setAcknowledged] = useState(false)
  const ackId = useId()
  useEffect(() => {
    if (isOpen) setAcknowledged(false)
  }, [isOpen])

  const ruleName = (r: RuleSummary) => {
    const key = `rule.${r.ruleId}.name`
    return isTextKey(key) ? t(key) : r.ruleName || r.ruleId
  }
  const noTrashReason = (code: string, where: string) => {
    const key = `results.noTrash.reason.${code}`
    return isTextKey(key) ? t(key, { where }) : t('results.noTrash.reason.unknown', { where })
  }
  const road = (line: PlanLine) =>
    line.permanent === null ? (
      <Badge variant="outline">{t('clean.confirm.roadUnknown')}</Badge>
    ) : line.permanent ? (
      <Badge variant="destructive">{t('clean.confirm.forGood')}</Badge>
    ) : (
      <Badge variant="secondary">{t('clean.confirm.toTrash')}</Badge>
    )

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle className="flex items-center gap-2 text-left text-lg font-semibold">
          <Trash2 className="size-5 text-destructive" />
          {t('clean.confirm.title')}
        </DialogTitle>

        <div className="flex flex-col gap-4">
          <DialogDescription className="text-muted-foreground">
            {t('clean.confirm.description', { size: formatBytes(size, locale) })}
          </DialogDescription>

          <ul className="flex flex-col gap-3">
            {lines.map((line) => (
              <li key={line.risk} className="flex items-center justify-between">
                <div className="flex items-center gap-2">
                  <Badge variant={riskVariant(line.risk)}>{tLoose(`risk.${line.risk}`)}</Badge>
                  <span className="text-sm text-muted-foreground">
                    {tn('category.filesCount', line.fileCount, { count: formatCount(line.fileCount, locale) })}
                  </span>
                </div>
                <span className="text-sm font-semibold">{formatBytes(line.totalSize, locale)}</span>
              </li>
            ))}
          </ul>

          {plan.lines.length > 0 && (
            // It scrolls: it takes the focus, so the keyboard scrolls it too.
            <div
              role="region"
              aria-label={t('clean.confirm.rules')}
              tabIndex={0}
              className="max-h-48 overflow-y-auto rounded-lg border outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
            >
              <table className="w-full text-sm">
                <caption className="sr-only">{t('clean.confirm.rules')}</caption>
                <tbody>
                  {plan.lines.map((line) => (
                    <Fragment key={line.summary.ruleId}>
                      <tr className="border-b border-border/50 last:border-b-0">
                        <th scope="row" className="px-3 py-1.5 text-left font-medium">
                          {ruleName(line.summary)}
                        </th>
                        <td className="px-2 py-1.5 text-right whitespace-nowrap text-muted-foreground">
                          {tn('category.filesCount', line.files, { count: formatCount(line.files, locale) })}
                        </td>
                        <td className="px-2 py-1.5 text-right font-semibold whitespace-nowrap">
                          {formatBytes(line.bytes, locale)}
                        </td>
                        <td className="px-3 py-1.5 text-right">{road(line)}</td>
                      </tr>
                      {line.forGoodFiles > 0 && (
                        <tr className="border-b border-border/50 last:border-b-0">
                          <th scope="row" className="py-1.5 pr-3 pl-6 text-left font-normal text-muted-foreground">
                            {t('clean.confirm.noTrashPart')}
                          </th>
                          <td className="px-2 py-1.5 text-right whitespace-nowrap text-muted-foreground">
                            {tn('category.filesCount', line.forGoodFiles, { count: formatCount(line.forGoodFiles, locale) })}
                          </td>
                          <td className="px-2 py-1.5 text-right font-semibold whitespace-nowrap">
                            {formatBytes(line.forGoodBytes, locale)}
                          </td>
                          <td className="px-3 py-1.5 text-right">
                            <Badge variant="destructive">{t('clean.confirm.forGood')}</Badge>
                          </td>
                        </tr>
                      )}
                      {line.left.map((g, i) => (
                        <tr key={`left:${i}:${g.reason}:${g.where}`} className="border-b border-border/50 last:border-b-0">
                          <th scope="row" className="py-1.5 pr-3 pl-6 text-left font-normal text-muted-foreground">
                            {t('clean.confirm.noTrashLeft', { reason: noTrashReason(g.reason, g.where) })}
                          </th>
                          <td className="px-2 py-1.5 text-right whitespace-nowrap text-muted-foreground">
                            {tn('category.filesCount', g.fileCount, { count: formatCount(g.fileCount, locale) })}
                          </td>
                          <td className="px-2 py-1.5 text-right whitespace-nowrap text-muted-foreground">
                            {formatBytes(g.totalSize, locale)}
                          </td>
                          <td className="px-3 py-1.5 text-right">
                            <Badge variant="outline">{t('clean.confirm.left')}</Badge>
                          </td>
                        </tr>
                      ))}
                    </Fragment>
                  ))}
                </tbody>
              </table>
            </div>
          )}

          {needsAck && (
            <div className="flex flex-col gap-3 rounded-lg border border-destructive/30 bg-destructive/10 p-3">
              <div className="flex gap-2">
                <TriangleAlert className="mt-0.5 size-5 shrink-0 text-destructive" />
                <div className="flex flex-col gap-1 text-sm text-danger-text">
                  {plan.permanentFiles > 0 && (
                    <p>
                      {tn('clean.confirm.permanentNote', plan.permanentFiles, {
                        count: formatCount(plan.permanentFiles, locale),
                        size: formatBytes(plan.permanentBytes, locale),
                      })}
                    </p>
                  )}
                  {noTrashFiles > 0 && (
                    <p>
                      {tn('clean.confirm.noTrashNote', noTrashFiles, {
                        count: formatCount(noTrashFiles, locale),
                        size: formatBytes(noTrashBytes, locale),
                      })}
                    </p>
                  )}
                  {plan.unknown && <p>{t('clean.confirm.permanentUnknown')}</p>}
                </div>
              </div>
              <div className="flex items-center gap-2 pl-7">
                <Checkbox
                  id={ackId}
                  checked={acknowledged}
                  onCheckedChange={(value) => setAcknowledged(value === true)}
                />
                <label htmlFor={ackId} className="cursor-pointer text-sm font-medium">
                  {t('clean.confirm.acknowledge')}
                </label>
              </div>
            </div>
          )}

          {advanced && (
            <div
              role="alert"
              className="flex gap-2 rounded-lg border border-destructive/30 bg-destructive/10 p-3"
            >
              <TriangleAlert className="mt-0.5 size-5 shrink-0 text-destructive" />
              <p className="text-sm text-danger-text">{t('clean.confirm.warning')}</p>
            </div>
          )}
        </div>

        <div className="flex justify-end gap-2">
          <Button variant="outline" size="lg" onClick={onClose}>
            {t('clean.confirm.cancel')}
          </Button>
          <Button
            variant="destructive"
            size="lg"
            className="gap-4"
            disabled={needsAck && !acknowledged}
            onClick={onConfirm}
          >
            <Trash2 />
            {t('clean.confirm.confirm')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  )
}
