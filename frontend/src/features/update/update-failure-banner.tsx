import { TriangleAlert } from 'lucide-react'
import { useLocale } from '@/lib/locale'
import { UpdateBar } from './update-bar'

interface UpdateFailureBannerProps {
  message: string
  onDismiss: () => void
}

export function UpdateFailureBanner({ message, onDismiss }: UpdateFailureBannerProps) {
  const { t } = useLocale()
  return (
    <UpdateBar role="alert" icon={<TriangleAlert className="mt-0.5 size-4 shrink-0 text-notice" />} onDismiss={onDismiss}>
      <div className="min-w-0 flex-1">
        <p className="text-sm">{t('update.failed')}</p>
        {message !== '' && <p className="mt-0.5 text-xs break-words text-muted-foreground">{message}</p>}
      </div>
    </UpdateBar>
  )
}
