import { Trash2 } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'

interface CleanButtonProps {
  onClean: () => void
  disabled: boolean
  selectedCount: number
}

export function CleanButton({ onClean, disabled, selectedCount }: CleanButtonProps) {
  const { t, tn, locale } = useLocale()
  return (
    <Button
      variant="destructive"
      size="lg"
      className="h-14 gap-2 text-lg font-semibold"
      disabled={disabled}
      onClick={onClean}
    >
      <Trash2 />
      {selectedCount > 0 ? tn('clean.button', selectedCount, { count: formatCount(selectedCount, locale) }) : t('clean.buttonDefault')}
    </Button>
  )
}
