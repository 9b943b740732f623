import { Download, Info, X } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { UpdateService } from '@/lib/bridge'
import { useLocale } from '@/lib/locale'

/**
 * A newer version the program does not install itself: the copy belongs to
 * the system's package manager, or the manifest has no file for this program.
 */
export interface UpdateAnnouncement {
  reason: 'packageManaged' | 'manual'
  version: string
}

interface UpdateNoticeProps {
  notice: UpdateAnnouncement
  onDismiss: () => void
}

export function UpdateNotice({ notice, onDismiss }: UpdateNoticeProps) {
  const { t } = useLocale()
  const text =
    notice.reason === 'packageManaged'
      ? t('update.available.packageManaged', { version: notice.version })
      : t('update.available.manual', { version: notice.version })
  return (
    <div role="status" className="mb-4 flex shrink-0 items-start gap-3 rounded-lg border bg-muted/40 p-3">
      <Info aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
      <p className="min-w-0 flex-1 text-sm">{text}</p>
      {/* This system's download (on Linux never the Windows installer). */}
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
