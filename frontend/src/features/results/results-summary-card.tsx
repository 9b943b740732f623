import { Sparkles } from 'lucide-react'
import { Fragment } from 'react'
import { Card, CardContent } from '@/components/ui/card'
import { cn } from '@/lib/cn'
import type { FreeAfter } from '@/lib/free-after'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { ScanResult } from '@/lib/types'
import { freeSpace, orderedCategories, type DriveOutlook } from './derive'
import { categoryColor, categoryIcon } from './risk'
import { SpaceTable, type SpaceColumn } from './space-table'

interface ResultsSummaryCardProps {
  result: ScanResult
  selectedRules: ReadonlySet<string>
  /** Rules whose files that cannot go to the trash are to be deleted for good. */
  deleteForGood?: ReadonlySet<string>
  /** How long the clean's items stay in the trash; null (or absent) when not known. */
  freeAfter?: FreeAfter | null
}

// Slivers thinner than this would only add gaps to the bar.
const minSegmentPercent = 0.5

export function ResultsSummaryCard({ result, selectedRules, deleteForGood, freeAfter = null }: ResultsSummaryCardProps) {
  const { t, tLoose, locale } = useLocale()
  const outlook = useSpaceOutlook(freeAfter)
  const categories = orderedCategories(result, selectedRules, deleteForGood)
  const drives = freeSpace(result, selectedRules, deleteForGood)
  const grandTotal = result.totalSize
  const selectedTotal = categories.reduce((sum, c) => sum + c.selectedSize, 0)
  const everything = selectedTotal === grandTotal && grandTotal > 0

  const pct = (bytes: number) => (grandTotal > 0 ? (bytes / grandTotal) * 100 : 0)

  return (
    <Card className="w-full">
      <CardContent className="flex flex-col items-center gap-5 py-6">
        <Sparkles className="size-10 text-primary" />
        <div className="text-center">
          <div className="text-5xl font-bold text-primary">{formatBytes(selectedTotal, locale)}</div>
          <div className="mt-2 text-lg text-muted-foreground">
            {everything ? t('results.canBeReclaimed') : t('results.selectedOf', { total: formatBytes(grandTotal, locale) })}
          </div>
        </div>

        <div className="mx-4 flex h-4 gap-0.5 self-stretch overflow-hidden rounded-full bg-muted">
          {categories.map((c) => {
            const label = tLoose(`category.${c.name}`)
            const rest = c.total - c.selectedSize
            return (
              <Fragment key={c.name}>
                {pct(c.selectedSize) >= minSegmentPercent && (
                  <div
                    className="h-full transition-all duration-300"
                    data-category={c.name}
                    style={{ width: `${pct(c.selectedSize)}%`, background: categoryColor(c.name) }}
                    title={`${label}: ${formatBytes(c.selectedSize, locale)}`}
                  />
                )}
                {/* What is not ticked: the category's colour, faded. */}
                {pct(rest) >= minSegmentPercent && (
                  <div
                    className="h-full opacity-25 transition-all duration-300"
                    data-category={c.name}
                    style={{ width: `${pct(rest)}%`, background: categoryColor(c.name) }}
                    title={`${label}: ${formatBytes(rest, locale)}`}
                  />
                )}
              </Fragment>
            )
          })}
        </div>

        <div className="flex flex-wrap justify-center gap-x-5 gap-y-2 text-sm">
          {categories.map((c) => {
            const Icon = categoryIcon(c.name)
            return (
              <div key={c.name} className="flex items-center gap-1.5 text-muted-foreground" data-legend={c.name}>
                {/* The bar's colour for the category; nothing ticked: it fades, the text keeps its contrast. */}
                <span
                  aria-hidden="true"
                  className={cn('size-2.5 shrink-0 rounded-sm', c.selectedSize === 0 && 'opacity-40')}
                  style={{ background: categoryColor(c.name) }}
                />
                <Icon className={cn('size-4', c.selectedSize === 0 && 'opacity-40')} />
                <span>{tLoose(`category.${c.name}`)}:</span>
                {c.selectedSize === c.total ? (
                  <span className="font-bold text-foreground">{formatBytes(c.total, locale)}</span>
                ) : (
                  <span>
                    <span className="font-bold text-foreground">{formatBytes(c.selectedSize, locale)}</span>{' '}
                    <span>/ {formatBytes(c.total, locale)}</span>
                  </span>
                )}
              </div>
            )
          })}
        </div>

        {drives.length > 0 && (
          <div className="flex flex-col items-center gap-2">
            <SpaceTable
              captionClassName="text-left"
              columns={outlook.columns}
              rows={drives.map((d) => ({ drive: d.drive, bytes: outlook.figures(d) }))}
            />
            {outlook.note !== null && (
              <p className="max-w-prose text-center text-xs text-muted-foreground">{outlook.note}</p>
            )}
          </div>
        )}
      </CardContent>
    </Card>
  )
}

interface SpaceOutlook {
  columns: SpaceColumn[]
  figures: (d: DriveOutlook) => number[]
  /** What the settings do to the Trash's share; null when they are not known. */
  note: string | null
}

/**
 * The free-space columns as the settings make them come true: freed right
 * after the clean, the Trash's share counts at once; freed after some days,
 * it counts from then; never freed, only emptying the Trash gives it back.
 */
function useSpaceOutlook(freeAfter: FreeAfter | null): SpaceOutlook {
  const { t, tn, locale } = useLocale()
  const now: SpaceColumn = { label: t('results.space.now') }
  const afterClean: SpaceColumn = { label: t('results.space.afterClean'), className: 'font-semibold' }
  const last = 'font-semibold text-primary'
  if (freeAfter === 0) {
    return {
      columns: [now, { ...afterClean, className: last }],
      figures: (d) => [d.now, d.afterTrash],
      note: t('results.space.freedAtOnce'),
    }
  }
  if (typeof freeAfter === 'number') {
    const count = formatCount(freeAfter, locale)
    return {
      columns: [now, afterClean, { label: tn('results.space.afterDays', freeAfter, { count }), className: last }],
      figures: (d) => [d.now, d.afterClean, d.afterTrash],
      note: tn('results.space.daysNote', freeAfter, { count }),
    }
  }
  return {
    columns: [now, afterClean, { label: t('results.space.afterTrash'), className: last }],
    figures: (d) => [d.now, d.afterClean, d.afterTrash],
    note: freeAfter === 'never' ? t('results.space.neverNote') : null,
  }
}
