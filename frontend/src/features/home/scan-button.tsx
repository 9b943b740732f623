import { Search } from 'lucide-react'
import { landing } from '@/app/focus'
import { Button } from '@/components/ui/button'
import { useLocale } from '@/lib/locale'

export function ScanButton({ onScan }: { onScan: () => void }) {
  const { t } = useLocale()
  return (
    <Button size="lg" className="h-16 gap-3 text-xl font-semibold" onClick={onScan} {...landing}>
      <Search />
      {t('scan.button')}
    </Button>
  )
}
