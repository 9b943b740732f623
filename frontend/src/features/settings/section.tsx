import { useId, type ReactNode } from 'react'
import { Card, CardContent } from '@/components/ui/card'

export const inputClass =
  'h-9 rounded-md border border-input bg-background px-3 text-sm text-foreground shadow-xs outline-none ' +
  'placeholder:text-muted-foreground focus-visible:ring-[3px] focus-visible:ring-ring ' +
  'aria-[invalid=true]:border-destructive dark:aria-[invalid=true]:border-danger dark:[color-scheme:dark]'

export const errorClass = 'text-sm text-destructive dark:text-danger'

/** One titled card of the settings screen, a group named by its title. */
export function Section({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  const id = useId()
  return (
    <Card className="gap-4" role="group" aria-labelledby={id}>
      <CardContent className="flex flex-col gap-4">
        <div className="flex flex-col gap-1">
          <h2 id={id} className="text-lg font-semibold">
            {title}
          </h2>
          {hint && <p className="text-sm text-muted-foreground">{hint}</p>}
        </div>
        {children}
      </CardContent>
    </Card>
  )
}
