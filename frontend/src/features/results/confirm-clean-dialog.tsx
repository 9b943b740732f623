import { Trash2, TriangleAlert } from 'lucide-react'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { formatBytes, formatCount } from '@/lib/format'
import { useLocale } from '@/lib/locale'
import type { ScanResult } from '@/lib/types'
import { riskBreakdown } from './derive'
import { riskVariant } from './risk'

interface ConfirmCleanDialogProps {
  isOpen: boolean
  onClose: () => void
  onConfirm: () => void
  result: ScanResult
  selectedRules: ReadonlySet<string>
}

export function ConfirmCleanDialog({ isOpen, onClose, onConfirm, result, selectedRules }: ConfirmCleanDialogProps) {
  const { t, tLoose } = useLocale()
  const lines = riskBreakdown(result, selectedRules)
  const size = lines.reduce((sum, l) => sum + l.totalSize, 0)
  const advanced = lines.some((l) => l.risk === 'advanced')

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle className="flex items-center gap-2 text-left text-lg font-semibold">
          <Trash2 className="size-5 text-destructive" />
          {t('clean.confirm.title')}
        </DialogTitle>

        <div className="flex flex-col gap-4">
          <DialogDescription className="text-muted-foreground">
            {t('clean.confirm.description', { size: formatBytes(size) })}
          </DialogDescription>

          <ul className="flex flex-col gap-3">
            {lines.map((line) => (
              <li key={line.risk} className="flex items-center justify-between">
                <div className="flex items-center gap-2">
                  <Badge variant={riskVariant(line.risk)}>{tLoose(`risk.${line.risk}`)}</Badge>
                  <span className="text-sm text-muted-foreground">
                    {t('category.filesCount', { count: formatCount(line.fileCount) })}
                  </span>
                </div>
                <span className="text-sm font-semibold">{formatBytes(line.totalSize)}</span>
              </li>
            ))}
          </ul>

          {advanced && (
            <div
              role="alert"
              className="flex gap-2 rounded-lg border border-destructive/30 bg-destructive/10 p-3"
            >
              <TriangleAlert className="mt-0.5 size-5 shrink-0 text-destructive" />
              <p className="text-sm text-destructive">{t('clean.confirm.warning')}</p>
            </div>
          )}
        </div>

        <div className="flex justify-end gap-2">
          <Button variant="outline" size="lg" onClick={onClose}>
            {t('clean.confirm.cancel')}
          </Button>
          <Button variant="destructive" size="lg" className="gap-4" onClick={onConfirm}>
            <Trash2 />
            {t('clean.confirm.confirm')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  )
}
