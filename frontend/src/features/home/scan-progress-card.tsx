import { X } from 'lucide-react'
import { useState } from 'react'
import { landing, landingRing } from '@/app/focus'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/cn'
import { Card, CardContent } from '@/components/ui/card'
import { ProgressBar } from '@/components/ui/progress'
import { useCounted } from '@/lib/counted'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { ScanProgress } from '@/lib/types'

interface ScanProgressCardProps {
  progress: ScanProgress | null
  /** Asks the scanner to stop; the scan then ends as cancelled. No button without it. */
  onCancel?: () => Promise<unknown>
}

export function ScanProgressCard({ progress, onCancel }: ScanProgressCardProps) {
  const { t, locale } = useLocale()
  const counted = useCounted()
  // Between the request and the scan's end the button stays pressed.
  const [stopping, setStopping] = useState(false)
  const cancel = () => {
    if (!onCancel) return
    setStopping(true)
    onCancel().catch(() => setStopping(false))
  }
  const filesFound = progress?.filesFound ?? 0
  return (
    <Card className="w-full max-w-lg">
      <CardContent className="flex flex-col gap-4 pt-6">
        {/* Announced as it changes, politely: the rule being checked and how far along. */}
        <div
          role="status"
          tabIndex={-1}
          {...landing}
          className={cn('flex items-center justify-between text-sm text-muted-foreground', landingRing)}
        >
          {/* The rule name is the engine's own, shown as given in every language. */}
          <span className="min-w-0 truncate">
            {t('scan.progress.checking', { rule: progress?.currentRule ?? '' })}
          </span>
          <span className="ml-2 shrink-0">
            {formatCount(progress?.rulesDone ?? 0, locale)} / {formatCount(progress?.rulesTotal ?? 0, locale)}
          </span>
        </div>
        <ProgressBar value={progress?.percent ?? 0} label={t('scan.progress.label')} />
        <div className="flex items-center justify-between text-xs text-muted-foreground">
          <span>{counted('scan.progress.filesFound', filesFound)}</span>
          <span>{formatBytes(progress?.bytesFound ?? 0, locale)}</span>
        </div>
        {onCancel && (
          <Button
            variant="ghost"
            size="sm"
            className="gap-2.5 self-center text-muted-foreground"
            disabled={stopping}
            onClick={cancel}
          >
            <X />
            {stopping ? t('scan.stopping') : t('scan.cancel')}
          </Button>
        )}
      </CardContent>
    </Card>
  )
}
