import { useId } from 'react'
import { Trash2 } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { Amount } from './derive'

interface CleanButtonProps {
  onClean: () => void
  disabled: boolean
  selectedCount: number
  /** The files and bytes the ticked rules would remove, said beside the button. */
  amount?: Amount
}

export function CleanButton({ onClean, disabled, selectedCount, amount }: CleanButtonProps) {
  const { t, tn, locale } = useLocale()
  const amountId = useId()
  const shown = amount !== undefined && selectedCount > 0 && amount.files > 0
  return (
    <>
      {shown && (
        <span id={amountId} className="text-right text-sm text-muted-foreground">
          {tn('clean.amount', amount.files, { count: formatCount(amount.files, locale), size: formatBytes(amount.bytes, locale) })}
        </span>
      )}
      <Button
        variant="destructive"
        size="lg"
        className="h-14 gap-2 text-lg font-semibold"
        disabled={disabled}
        onClick={onClean}
        aria-describedby={shown ? amountId : undefined}
      >
        <Trash2 />
        {selectedCount > 0 ? tn('clean.button', selectedCount, { count: formatCount(selectedCount, locale) }) : t('clean.buttonDefault')}
      </Button>
    </>
  )
}
