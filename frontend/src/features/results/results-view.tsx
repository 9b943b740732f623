import { RefreshCw } from 'lucide-react'
import { useEffect, useState } from 'react'
import { usePermanentRules, type CleanState, type RuleSelection } from '@/app/state'
import { landingRing } from '@/app/focus'
import { ErrorNote } from '@/components/error-words'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/cn'
import { CleanerService } from '@/lib/bridge'
import { errorMessage } from '@/lib/errors'
import type { FreeAfter } from '@/lib/free-after'
import { useLocale } from '@/lib/locale'
import type { ScanResult } from '@/lib/types'
import { CategoryGroup } from './category-group'
import { CleanButton } from './clean-button'
import { ConfirmCleanDialog } from './confirm-clean-dialog'
import { cleanList, orderedCategories, selectedAmount } from './derive'
import { KeepingContext, useKeeping, useMemoShown } from './keeping'
import { ResultsSummaryCard } from './results-summary-card'

interface ResultsViewProps {
  /** The completed scan's findings. */
  result: ScanResult
  clean: Pick<CleanState, 'start' | 'fail'>
  rules: RuleSelection
  skipConfirm: boolean
  /** How long a clean's items stay in the trash; null (or absent) when not known. */
  freeAfter?: FreeAfter | null
  /** Starts a new scan at once. */
  onScanAgain: () => void
}

/** The findings of a scan, to tick and clean; the other screens are picked by pageScreen. */
export function ResultsView({ result: scanned, clean, rules, skipConfirm, freeAfter = null, onScanAgain }: ResultsViewProps) {
  const { t } = useLocale()
  const [dialogOpen, setDialogOpen] = useState(false)
  const permanentRules = usePermanentRules(scanned)
  // The scan counted again by the services after each keep and Undo keep:
  // every count below (rows, categories, the button, the confirmation)
  // reads it, while the sample lists stay as the scan showed them.
  const [counted, setCounted] = useState<{ of: ScanResult; result: ScanResult } | null>(null)
  const keeping = useKeeping((r) => setCounted({ of: scanned, result: r }))
  const { reset } = keeping
  useEffect(() => reset(), [scanned, reset])
  const result = useMemoShown(scanned, counted?.of === scanned ? counted.result : null)

  const ids = cleanList(result, rules.selected)
  const categories = orderedCategories(result, rules.selected, rules.deleteForGood)

  const runClean = async () => {
    setDialogOpen(false)
    clean.start()
    try {
      // Which rules go, and with which options, is the services' call, as
      // for the command line: the page asks with what the user ticked.
      const preview = await CleanerService.PreviewClean(
        [...rules.selected],
        rules.deleteForGood.size > 0 ? { deleteForGood: [...rules.deleteForGood] } : undefined,
      )
      const sent = preview.options?.deleteForGood?.length ? preview.options : undefined
      // The outcome arrives as "clean:complete" or "clean:error"; the answer is not read.
      await (sent ? CleanerService.StartClean(preview.offered, sent) : CleanerService.StartClean(preview.offered))
    } catch (e) {
      clean.fail(errorMessage(e))
    }
  }

  return (
    <KeepingContext.Provider value={keeping}>
      <div className="flex flex-col gap-5">
        <div className="flex items-center justify-between">
          <h1 tabIndex={-1} className={cn('text-2xl font-bold', landingRing)}>
            {t('results.title')}
          </h1>
          <div className="flex items-center gap-3">
            <Button variant="outline" size="lg" className="h-14 gap-4 text-base" onClick={onScanAgain}>
              <RefreshCw />
              {t('results.scanAgain')}
            </Button>
            <CleanButton
              selectedCount={ids.length}
              amount={selectedAmount(result, rules.selected, rules.deleteForGood)}
              disabled={ids.length === 0}
              onClean={() => (skipConfirm ? void runClean() : setDialogOpen(true))}
            />
          </div>
        </div>

        {keeping.recountError && (
          <ErrorNote
            role="alert"
            className="text-sm text-danger-text"
            cause={keeping.recountError.cause}
            raw={keeping.recountError.raw}
            lead={(reason) => t('results.keep.recountFailed', { reason })}
          />
        )}

        <div className="flex flex-col gap-4">
          <ResultsSummaryCard
            result={result}
            selectedRules={rules.selected}
            deleteForGood={rules.deleteForGood}
            freeAfter={freeAfter}
          />
          {categories.map((c) => (
            <CategoryGroup
              key={c.name}
              name={c.name}
              rules={c.rules}
              selectedRules={rules.selected}
              onToggleRule={rules.toggle}
              onToggleAll={rules.toggleAll}
              deleteForGood={rules.deleteForGood}
              onForGood={rules.setDeleteForGood}
            />
          ))}
        </div>

        <ConfirmCleanDialog
          isOpen={dialogOpen}
          onClose={() => setDialogOpen(false)}
          onConfirm={() => void runClean()}
          result={result}
          selectedRules={rules.selected}
          permanentRules={permanentRules}
          deleteForGood={rules.deleteForGood}
        />
      </div>
    </KeepingContext.Provider>
  )
}
