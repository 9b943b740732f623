import { Download, RotateCw } from 'lucide-react'
import { useEffect, useState, type ReactNode } from 'react'
import { Spinner } from '@/components/ui/spinner'
import { UpdateService } from '@/lib/bridge'
import { errorMessage, isUnreachable } from '@/lib/errors'
import { useLocale } from '@/lib/locale'
import type { UpdateAnnouncement } from './update-notice'

type GateState = 'checking' | 'downloading' | 'restarting' | null

interface UpdateGateProps {
  onFailed: (message: string) => void
  /** A newer version this program does not install itself. */
  onAnnounced?: (notice: UpdateAnnouncement) => void
  children: ReactNode
}

/**
 * Runs the start-up update once and covers the page while it runs: check,
 * and when a newer version is published, install it and restart at once.
 * An update server that gives no answer is "offline", not a failure: the
 * page opens as usual. A package-managed copy, or a program the manifest has
 * no file for, only announces the newer version.
 */
export function UpdateGate({ onFailed, onAnnounced, children }: UpdateGateProps) {
  const { t } = useLocale()
  const [state, setState] = useState<GateState>('checking')
  const [version, setVersion] = useState('')

  useEffect(() => {
    let stopped = false
    const run = async () => {
      let available: boolean
      try {
        available = await UpdateService.CheckForUpdates()
      } catch (e) {
        if (stopped) return
        if (isUnreachable(e)) {
          console.info(`update check: ${errorMessage(e)}`)
        } else {
          onFailed(errorMessage(e))
        }
        setState(null)
        return
      }
      try {
        if (stopped) return
        if (!available) {
          setState(null)
          return
        }
        const info = await UpdateService.GetUpdateInfo()
        if (stopped) return
        const latest = info?.latestVersion ?? ''
        if (info?.packageManaged === true || info?.installable === false) {
          onAnnounced?.({ reason: info.packageManaged === true ? 'packageManaged' : 'manual', version: latest })
          setState(null)
          return
        }
        setVersion(latest)
        setState('downloading')
        await UpdateService.ApplyUpdate()
        if (stopped) return
        setState('restarting')
        await UpdateService.RestartApp()
        // The program quits now; the notice stays until the window closes.
      } catch (e) {
        if (stopped) return
        onFailed(errorMessage(e))
        setState(null)
      }
    }
    void run()
    return () => {
      stopped = true
    }
    // The sequence runs once per page load, whatever the parent passes later.
  }, [])

  if (state === null) return <>{children}</>

  return (
    <div className="flex h-full items-center justify-center">
      <div role="status" className="flex max-w-xs flex-col items-center text-center">
        {state === 'checking' && (
          <>
            <Spinner className="mb-4 size-8 text-muted-foreground" />
            <p className="text-sm text-muted-foreground">{t('update.checking')}</p>
          </>
        )}
        {state === 'downloading' && (
          <>
            <Download aria-hidden="true" className="mb-4 size-8 animate-pulse text-foreground" />
            <p className="text-sm font-medium">{t('update.installing', { version })}</p>
            <p className="mt-1 text-xs text-muted-foreground">{t('update.willRestart')}</p>
          </>
        )}
        {state === 'restarting' && (
          <>
            <RotateCw aria-hidden="true" className="mb-4 size-8 animate-spin text-foreground" />
            <p className="text-sm font-medium">{t('update.restarting')}</p>
          </>
        )}
      </div>
    </div>
  )
}
