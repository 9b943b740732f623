import { cn } from '@/lib/cn'

/** A determinate bar, 0..100; label names it for screen readers. */
export function ProgressBar({
  value,
  label,
  className,
}: {
  value?: number | null
  label: string
  className?: string
}) {
  const pct = Math.min(100, Math.max(0, Number.isFinite(value) ? (value as number) : 0))
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
      className={cn('relative h-2 w-full overflow-hidden rounded-full bg-primary/20', className)}
    >
      <div
        className="h-full w-full bg-primary transition-transform duration-150"
        style={{ transform: `translateX(-${100 - pct}%)` }}
      />
    </div>
  )
}
