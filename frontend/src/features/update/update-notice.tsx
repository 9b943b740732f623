import { Info } from 'lucide-react'
import { useLocale } from '@/lib/locale'
import { UpdateBar } from './update-bar'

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
    <UpdateBar
      role="status"
      icon={<Info aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />}
      onDismiss={onDismiss}
    >
      <p className="min-w-0 flex-1 text-sm">{text}</p>
    </UpdateBar>
  )
}
