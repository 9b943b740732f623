import { ArrowLeft } from 'lucide-react'
import { landingRing } from '@/app/focus'
import { Button } from '@/components/ui/button'
import { Spinner } from '@/components/ui/spinner'
import { cn } from '@/lib/cn'

/** A secondary screen's title with its way back. */
export function ScreenHeader({ title, backLabel, onBack }: { title: string; backLabel: string; onBack: () => void }) {
  return (
    <div className="flex items-center justify-between">
      <h1 tabIndex={-1} className={cn('text-2xl font-bold', landingRing)}>
        {title}
      </h1>
      <Button variant="outline" className="gap-3" onClick={onBack}>
        <ArrowLeft />
        {backLabel}
      </Button>
    </div>
  )
}

/** What a screen shows while its data is on the way. */
export function LoadingLine({ text, className }: { text: string; className?: string }) {
  return (
    <div className={cn('flex items-center gap-2', className, 'text-muted-foreground')}>
      <Spinner />
      <span>{text}</span>
    </div>
  )
}
