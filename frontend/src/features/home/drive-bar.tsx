import { ChevronRight, House } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/cn'
import { useLocale } from '@/lib/locale'
import type { DriveState } from '@/lib/types'

/** The share of a drive in use, 0..100, whole. */
export function usedPercent(d: DriveState): number {
  if (!(d.totalBytes > 0)) return 0
  const used = Math.max(0, d.totalBytes - d.freeBytes)
  return Math.min(100, Math.round((used / d.totalBytes) * 100))
}

/**
 * One drive: its name, a bar of the space used, used of total and the free
 * space in words. With onOpen, a way to see what fills it.
 */
export function DriveBar({ drive, onOpen }: { drive: DriveState; onOpen?: (path: string) => void }) {
  const { t, bytes } = useLocale()
  const pct = usedPercent(drive)
  // Nearly full drives stand out.
  const tone = pct >= 90 ? 'bg-destructive dark:bg-danger' : pct >= 75 ? 'bg-notice' : 'bg-primary'
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex min-w-0 items-center justify-between gap-3">
        <span className="flex min-w-0 items-center gap-2">
          <span className="truncate font-mono text-sm font-medium" title={drive.path}>
            {drive.path}
          </span>
          {drive.home && (
            <span className="inline-flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
              <House aria-hidden="true" className="size-3.5" />
              {t('home.drive.homeMark')}
            </span>
          )}
        </span>
        <span className="shrink-0 text-sm font-medium">{t('home.drive.free', { free: bytes(drive.freeBytes) })}</span>
      </div>
      <div
        role="meter"
        aria-label={t('home.drive.label', { path: drive.path })}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
        aria-valuetext={t('home.drive.used', { used: bytes(drive.usedBytes), total: bytes(drive.totalBytes) })}
        className="relative h-2.5 w-full overflow-hidden rounded-full bg-primary/15"
      >
        <div className={cn('h-full', tone)} style={{ width: `${pct}%` }} />
      </div>
      <div className="flex min-w-0 items-center justify-between gap-3 text-xs text-muted-foreground">
        <span>{t('home.drive.used', { used: bytes(drive.usedBytes), total: bytes(drive.totalBytes) })}</span>
        {onOpen && (
          <Button variant="ghost" size="sm" className="h-7 gap-1 px-2 text-xs" onClick={() => onOpen(drive.path)}>
            {t('home.drive.open', { path: drive.path })}
            <ChevronRight aria-hidden="true" className="size-3.5" />
          </Button>
        )}
      </div>
    </div>
  )
}
