import { useCallback, useState } from 'react'
import { HomeView } from '@/features/home/home-view'
import { ResultsView } from '@/features/results/results-view'
import { UpdateFailureBanner } from '@/features/update/update-failure-banner'
import { UpdateGate } from '@/features/update/update-gate'
import { useCleanState, useColorScheme, usePageConfig, useRuleSelection, useScanState } from './state'

type View = 'home' | 'results'

export function PageRoot() {
  const [view, setView] = useState<View>('home')
  // null: no failure; a text (possibly empty): the banner is shown.
  const [updateFailure, setUpdateFailure] = useState<string | null>(null)
  const scan = useScanState()
  const clean = useCleanState()
  const rules = useRuleSelection()
  const { skipConfirm } = usePageConfig()
  useColorScheme()

  const { reset: resetScan } = scan
  const { reset: resetClean } = clean
  const { resetSelection } = rules
  const goHome = useCallback(() => {
    resetScan()
    resetClean()
    resetSelection()
    setView('home')
  }, [resetScan, resetClean, resetSelection])
  const showResults = useCallback(() => setView('results'), [])

  return (
    <div className="h-full overflow-y-auto bg-background p-6 text-foreground">
      <UpdateGate onFailed={setUpdateFailure}>
        <div className="flex min-h-full flex-col">
          {updateFailure !== null && (
            <UpdateFailureBanner message={updateFailure} onDismiss={() => setUpdateFailure(null)} />
          )}
          {view === 'home' ? (
            <HomeView scan={scan} onScanComplete={showResults} />
          ) : (
            <ResultsView scan={scan} clean={clean} rules={rules} skipConfirm={skipConfirm} onBack={goHome} />
          )}
        </div>
      </UpdateGate>
    </div>
  )
}
