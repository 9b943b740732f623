import { Download, X } from 'lucide-react'
import type { ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { UpdateService } from '@/lib/bridge'
import { useLocale } from '@/lib/locale'

interface UpdateBarProps {
  role: 'alert' | 'status'
  icon: ReactNode
  children: ReactNode
  onDismiss: () => void
}

/**
 * The bar above the screens that speaks of an update: its text, this
 * system's download (on Linux never the Windows installer) and Dismiss.
 */
export function UpdateBar({ role, icon, children, onDismiss }: UpdateBarProps) {
  const { t } = useLocale()
  return (
    <div role={role} className="mb-4 flex shrink-0 items-start gap-3 rounded-lg border bg-muted/40 p-3">
      {icon}
      {children}
      <Button
        variant="outline"
        size="sm"
        className="gap-2.5"
        onClick={() => void UpdateService.OpenDownloadPage().catch(() => {})}
      >
        <Download />
        {t('update.download')}
      </Button>
      <Button variant="ghost" size="sm" aria-label={t('update.dismiss')} onClick={onDismiss}>
        <X />
      </Button>
    </div>
  )
}
