import { ChevronRight } from 'lucide-react'
import type { ReactNode } from 'react'
import { cn } from '@/lib/cn'
import { causeKey, type Cause } from '@/lib/error-words'
import { useLocale } from '@/lib/locale'

/** The system's own text of a failure, folded under "Details"; nothing when there is none. */
export function ErrorDetails({ raw, className }: { raw: string; className?: string }) {
  const { t } = useLocale()
  if (raw.trim() === '') return null
  return (
    <details className={cn('group text-xs text-muted-foreground', className)}>
      <summary className="inline-flex cursor-pointer list-none items-center gap-1 rounded-sm font-medium outline-none focus-visible:ring-[3px] focus-visible:ring-ring [&::-webkit-details-marker]:hidden">
        <ChevronRight aria-hidden="true" className="size-3.5 transition-transform group-open:rotate-90" />
        {t('error.details')}
      </summary>
      <p className="mt-1 font-mono break-all">{raw}</p>
    </details>
  )
}

/** The words of a cause in the page language. */
export function useCauseWords(): (cause: Cause) => string {
  const { t } = useLocale()
  return (cause) => t(causeKey(cause))
}

interface ErrorNoteProps {
  cause: Cause
  raw: string
  /** Wraps the cause's words ("Not kept: {reason}"); the words alone without it. */
  lead?: (words: string) => ReactNode
  className?: string
  /** "alert" for a failure of what the user just did. */
  role?: 'alert' | 'status'
}

/** A failure in the user's words, with the system's text under "Details". */
export function ErrorNote({ cause, raw, lead, className, role }: ErrorNoteProps) {
  const words = useCauseWords()(cause)
  return (
    <div role={role} className={cn('flex flex-col gap-0.5', className)}>
      <p>{lead ? lead(words) : words}</p>
      <ErrorDetails raw={raw} />
    </div>
  )
}
