import { Download, TriangleAlert, X } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { UpdateService } from '@/lib/bridge'
import { useLocale } from '@/lib/locale'

interface UpdateFailureBannerProps {
  message: string
  onDismiss: () => void
}

export function UpdateFailureBanner({ message, onDismiss }: UpdateFailureBannerProps) {
  const { t } = useLocale()
  return (
    <div role="alert" className="mb-4 flex shrink-0 items-start gap-3 rounded-lg border bg-muted/40 p-3">
      <TriangleAlert className="mt-0.5 size-4 shrink-0 text-notice" />
      <div className="min-w-0 flex-1">
        <p className="text-sm">{t('update.failed')}</p>
        {message !== '' && <p className="mt-0.5 text-xs break-words text-muted-foreground">{message}</p>}
      </div>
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
