import { CircleStop, History, PieChart, Settings, TriangleAlert } from 'lucide-react'
import { useState } from 'react'
import { startScan, type ScanState } from '@/app/state'
import iconUrl from '@/assets/icon.png'
import { Button } from '@/components/ui/button'
import { ScannerService, UpdateService } from '@/lib/bridge'
import { useLoad } from '@/lib/load'
import { useLocale } from '@/lib/locale'
import { HomeStatus } from './home-status'
import { ScanButton } from './scan-button'
import { ScanProgressCard } from './scan-progress-card'

interface HomeViewProps {
  scan: ScanState
  /** Opens the history of past cleans; no button without it. */
  onHistory?: () => void
  /** Opens the settings; no button without it. */
  onSettings?: () => void
  /** Opens the map of where the space went; no button without it. */
  onSpace?: () => void
  /** Opens what fills one drive (by its path); no link on the drives without it. */
  onOpenDrive?: (path: string) => void
}

export function HomeView({ scan, onHistory, onSettings, onSpace, onOpenDrive }: HomeViewProps) {
  const { t } = useLocale()
  const [version, setVersion] = useState('')

  useLoad(
    () => UpdateService.GetCurrentVersion(),
    (v) => setVersion(typeof v === 'string' ? v : ''),
    () => {},
  )

  return (
    <div className="flex min-h-full flex-1 flex-col items-center justify-center gap-4">
      <div className="flex items-center gap-4">
        <img src={iconUrl} alt="Tidyhawk" className="size-10 shrink-0" />
        <div>
          <h1 className="text-2xl font-bold">{t('home.title')}</h1>
          <p className="text-base text-muted-foreground">{t('home.subtitle')}</p>
        </div>
      </div>

      {/* How the disk stands, before any scan; put away while one runs. */}
      {scan.state !== 'scanning' && <HomeStatus onOpenDrive={onOpenDrive} />}

      {scan.state === 'scanning' ? (
        <ScanProgressCard progress={scan.progress} onCancel={ScannerService.CancelScan} />
      ) : (
        <ScanButton onScan={() => void startScan(scan)} />
      )}

      {(onHistory || onSettings || onSpace) && scan.state !== 'scanning' && (
        <div className="flex flex-wrap items-center justify-center gap-2">
          {onSpace && (
            <Button variant="ghost" className="gap-3 text-muted-foreground" onClick={onSpace}>
              <PieChart />
              {t('spacemap.button')}
            </Button>
          )}
          {onHistory && (
            <Button variant="ghost" className="gap-3 text-muted-foreground" onClick={onHistory}>
              <History />
              {t('history.button')}
            </Button>
          )}
          {onSettings && (
            <Button variant="ghost" className="gap-3 text-muted-foreground" onClick={onSettings}>
              <Settings />
              {t('settings.button')}
            </Button>
          )}
        </div>
      )}

      {scan.state === 'idle' && scan.stopped === true && (
        <div role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          <CircleStop className="size-4 shrink-0" />
          <span>{t('scan.stopped')}</span>
        </div>
      )}

      {scan.state === 'error' && (
        <div role="alert" className="flex items-center gap-2 text-sm text-danger-text">
          <TriangleAlert className="size-4 shrink-0" />
          <span>
            {t('scan.error.title')}
            {scan.error ? `: ${scan.error}` : ''}
          </span>
        </div>
      )}

      {version !== '' && (
        <p className="mt-auto text-xs text-muted-foreground">
          v{version}
        </p>
      )}
    </div>
  )
}
