import { Card, CardContent } from '@/components/ui/card'
import { ProgressBar } from '@/components/ui/progress'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { ScanProgress } from '@/lib/types'

export function ScanProgressCard({ progress }: { progress: ScanProgress | null }) {
  const { t } = useLocale()
  return (
    <Card className="w-full max-w-lg">
      <CardContent className="flex flex-col gap-4 pt-6">
        <div className="flex items-center justify-between text-sm text-muted-foreground">
          {/* The rule name is the engine's own, shown as given in every language. */}
          <span className="min-w-0 truncate">
            {t('scan.progress.checking', { rule: progress?.currentRule ?? '' })}
          </span>
          <span className="ml-2 shrink-0">
            {progress?.rulesDone ?? 0} / {progress?.rulesTotal ?? 0}
          </span>
        </div>
        <ProgressBar value={progress?.percent ?? 0} />
        <div className="flex items-center justify-between text-xs text-muted-foreground">
          <span>{t('scan.progress.filesFound', { count: formatCount(progress?.filesFound ?? 0) })}</span>
          <span>{formatBytes(progress?.bytesFound ?? 0)}</span>
        </div>
      </CardContent>
    </Card>
  )
}
