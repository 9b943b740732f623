import { useCallback, useEffect, useRef, useState } from 'react'
import { ConnectionLost } from '@/features/connection/connection-lost'
import { HistoryView } from '@/features/history/history-view'
import { HomeView } from '@/features/home/home-view'
import { AllCleanCard, CleanErrorCard, CleanProgressCard, CleanResultCard, NoResultsPanel } from '@/features/results/clean-cards'
import { ResultsView } from '@/features/results/results-view'
import { SettingsView } from '@/features/settings/settings-view'
import { SpaceView } from '@/features/space/space-view'
import { UpdateFailureBanner } from '@/features/update/update-failure-banner'
import { UpdateGate } from '@/features/update/update-gate'
import { UpdateNotice, type UpdateAnnouncement } from '@/features/update/update-notice'
import { CleanerService } from '@/lib/bridge'
import type { FreeAfter } from '@/lib/free-after'
import { localeFor } from '@/lib/i18n'
import { LocaleProvider, useLocale } from '@/lib/locale'
import type { UserConfig } from '@/lib/types'
import { AppBar } from '@/components/app-bar'
import { useFocusLanding } from './focus'
import { useNavigation } from './nav'
import { pageScreen, takeStartScreen, type Overlay, type Screen } from './screen'
import {
  dismissClean,
  startScan,
  useCleanState,
  useColorScheme,
  usePageConfig,
  useRuleSelection,
  useScanState,
  type CleanControl,
  type RuleSelection,
  type ScanState,
} from './state'

export function PageRoot() {
  // null: no failure; a text (possibly empty): the banner is shown.
  const [updateFailure, setUpdateFailure] = useState<string | null>(null)
  // A newer version announced but not installed by the program itself.
  const [updateNotice, setUpdateNotice] = useState<UpdateAnnouncement | null>(null)
  // The screen the program asked for at start (--show history), if any; then
  // the one the address names, kept with the browser's history.
  const [start] = useState<Overlay | null>(takeStartScreen)
  const { overlay, go: setOverlay } = useNavigation(start)
  const scan = useScanState()
  const clean = useCleanState()
  const rules = useRuleSelection()
  const { skipConfirm, language, freeAfter, applyConfig } = usePageConfig()
  useColorScheme()
  const screenBox = useRef<HTMLDivElement>(null)
  useFocusLanding(screenBox)
  // "system" keeps the language the page was started with (the browser's).
  const locale = localeFor(language, useLocale().locale)
  useEffect(() => {
    document.documentElement.lang = locale
  }, [locale])

  const { reset: resetScan } = scan
  const { reset: resetClean } = clean
  const { resetSelection } = rules
  // Home is where a reset scan shows; a clean's summary put away stays away.
  const cleanResult = clean.result
  const goHome = useCallback(() => {
    dismissClean(cleanResult)
    resetScan()
    resetClean()
    resetSelection()
  }, [cleanResult, resetScan, resetClean, resetSelection])
  // Scan Again: a new scan at once, from the default selection.
  const scanAgain = useCallback(() => {
    resetClean()
    resetSelection()
    void startScan(scan)
  }, [resetClean, resetSelection, scan])

  const screen = pageScreen(scan, clean, overlay)
  return (
    <LocaleProvider locale={locale}>
      <div className="h-full overflow-y-auto bg-background p-6 text-foreground">
        <UpdateGate onFailed={setUpdateFailure} onAnnounced={setUpdateNotice}>
          <div className="flex min-h-full flex-col">
            {updateFailure !== null && (
              <UpdateFailureBanner message={updateFailure} onDismiss={() => setUpdateFailure(null)} />
            )}
            {updateNotice !== null && <UpdateNotice notice={updateNotice} onDismiss={() => setUpdateNotice(null)} />}
            {/* While a scan or a clean runs, its screen stays: no way elsewhere. */}
            {scan.state !== 'scanning' && clean.state !== 'cleaning' && (
              <AppBar
                current={screen.kind === 'history' || screen.kind === 'settings' || screen.kind === 'space' ? screen.kind : 'home'}
                onGo={(place) => setOverlay(place === 'home' ? null : place)}
              />
            )}
            {/* No box of its own: the screens lay out in the column as before. */}
            <div ref={screenBox} className="contents">
              <ScreenView
                screen={screen}
                scan={scan}
                clean={clean}
                rules={rules}
                skipConfirm={skipConfirm}
                freeAfter={freeAfter}
                onBack={goHome}
                onScanAgain={scanAgain}
                onOverlay={setOverlay}
                onSettingsSaved={applyConfig}
              />
            </div>
          </div>
        </UpdateGate>
      </div>
      <ConnectionLost />
    </LocaleProvider>
  )
}

interface ScreenViewProps {
  screen: Screen
  scan: ScanState
  clean: CleanControl
  rules: RuleSelection
  skipConfirm: boolean
  /** How long a clean's items stay in the trash; null when not known. */
  freeAfter: FreeAfter | null
  onBack: () => void
  onScanAgain: () => void
  /** Opens the history, the settings or the space map over the current screen, or (null) closes them. */
  onOverlay: (open: Overlay | null) => void
  onSettingsSaved: (config: UserConfig) => void
}

function ScreenView({
  screen,
  scan,
  clean,
  rules,
  skipConfirm,
  freeAfter,
  onBack,
  onScanAgain,
  onOverlay,
  onSettingsSaved,
}: ScreenViewProps) {
  const onHistory = (open: boolean) => onOverlay(open ? 'history' : null)
  // The drive the home asked the space map to open; none: the home folder.
  const [spaceStart, setSpaceStart] = useState<string | undefined>(undefined)
  switch (screen.kind) {
    case 'history':
      return <HistoryView onBack={() => onHistory(false)} />
    case 'settings':
      return <SettingsView onBack={() => onOverlay(null)} onSaved={onSettingsSaved} />
    case 'space':
      return <SpaceView key={spaceStart ?? ''} startPath={spaceStart} onBack={() => onOverlay(null)} />
    case 'home':
      return (
        <HomeView
          scan={scan}
          onHistory={() => onHistory(true)}
          onSettings={() => onOverlay('settings')}
          onSpace={() => {
            setSpaceStart(undefined)
            onOverlay('space')
          }}
          onOpenDrive={(path) => {
            setSpaceStart(path)
            onOverlay('space')
          }}
        />
      )
    case 'no-results':
      return <NoResultsPanel onBack={onBack} />
    case 'cleaning':
      return (
        <CleanProgressCard
          progress={screen.progress}
          onCancel={() => void CleanerService.CancelClean().catch(() => {})}
        />
      )
    case 'clean-complete':
      return (
        <CleanResultCard
          result={screen.result}
          onDone={onBack}
          onHistory={() => onHistory(true)}
          onChanged={clean.replace}
        />
      )
    case 'clean-error':
      return <CleanErrorCard message={screen.message} onRetry={clean.reset} onBack={onBack} />
    case 'all-clean':
      return <AllCleanCard onBack={onBack} />
    case 'results':
      return (
        <ResultsView
          result={screen.result}
          clean={clean}
          rules={rules}
          skipConfirm={skipConfirm}
          freeAfter={freeAfter}
          onScanAgain={onScanAgain}
        />
      )
  }
}
