import { Sparkles } from 'lucide-react'
import { Fragment } from 'react'
import { Card, CardContent } from '@/components/ui/card'
import { cn } from '@/lib/cn'
import { formatBytes } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { ScanResult } from '@/lib/types'
import { freeSpace, orderedCategories } from './derive'
import { categoryIcon } from './risk'
import { SpaceTable } from './space-table'

interface ResultsSummaryCardProps {
  result: ScanResult
  selectedRules: ReadonlySet<string>
  /** Rules whose files that cannot go to the trash are to be deleted for good. */
  deleteForGood?: ReadonlySet<string>
}

// Slivers thinner than this would only add gaps to the bar.
const minSegmentPercent = 0.5

export function ResultsSummaryCard({ result, selectedRules, deleteForGood }: ResultsSummaryCardProps) {
  const { t, tLoose } = useLocale()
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
          <div className="text-5xl font-bold text-primary">{formatBytes(selectedTotal)}</div>
          <div className="mt-2 text-lg text-muted-foreground">
            {everything ? t('results.canBeReclaimed') : t('results.selectedOf', { total: formatBytes(grandTotal) })}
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
                    className="h-full bg-primary transition-all duration-300"
                    style={{ width: `${pct(c.selectedSize)}%` }}
                    title={`${label}: ${formatBytes(c.selectedSize)}`}
                  />
                )}
                {pct(rest) >= minSegmentPercent && (
                  <div
                    className="h-full bg-primary/20 transition-all duration-300"
                    style={{ width: `${pct(rest)}%` }}
                    title={`${label}: ${formatBytes(rest)}`}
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
              <div key={c.name} className="flex items-center gap-1.5 text-muted-foreground">
                {/* Nothing ticked: the icon fades; the text keeps its contrast. */}
                <Icon className={cn('size-4', c.selectedSize === 0 && 'opacity-40')} />
                <span>{tLoose(`category.${c.name}`)}:</span>
                {c.selectedSize === c.total ? (
                  <span className="font-bold text-foreground">{formatBytes(c.total)}</span>
                ) : (
                  <span>
                    <span className="font-bold text-foreground">{formatBytes(c.selectedSize)}</span>{' '}
                    <span>/ {formatBytes(c.total)}</span>
                  </span>
                )}
              </div>
            )
          })}
        </div>

        {drives.length > 0 && (
          <SpaceTable
            captionClassName="text-left"
            columns={[
              { label: t('results.space.now') },
              { label: t('results.space.afterClean'), className: 'font-semibold' },
              { label: t('results.space.afterTrash'), className: 'font-semibold text-primary' },
            ]}
            rows={drives.map((d) => ({ drive: d.drive, bytes: [d.now, d.afterClean, d.afterTrash] }))}
          />
        )}
      </CardContent>
    </Card>
  )
}
