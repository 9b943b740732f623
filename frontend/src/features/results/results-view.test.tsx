// @vitest-environment jsdom
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { idleJob } from '@/app/jobs'
import { toggled, toggledAll } from '@/app/selection'
import type { CleanState, RuleSelection } from '@/app/state'
import { CleanerService } from '@/lib/bridge'
import { scanResult, summary } from '@/test/fixtures'
import { ResultsView } from './results-view'

vi.mock('@/lib/bridge', () => ({
  CleanerService: {
    StartClean: vi.fn(() => new Promise(() => {})),
    CancelClean: vi.fn(() => Promise.resolve(null)),
    OpenTrash: vi.fn(() => Promise.resolve(null)),
  },
}))

const result = scanResult({
  development: [
    summary('npm_cache', 'safe', 1200, 3 * 1024 * 1024),
    summary('jetbrains_local_history', 'advanced', 0, 0),
    summary('docker_cache', 'moderate', 4, 1024),
  ],
  system: [summary('system_temp', 'safe', 3, 10 * 1024 * 1024), summary('trash', 'moderate', 0, 0)],
})

const ops = { start: vi.fn(), fail: vi.fn(), reset: vi.fn() }

function Harness({ initial, skipConfirm = false }: { initial: string[]; skipConfirm?: boolean }) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set(initial))
  const clean: CleanState = { ...idleJob(), ...ops }
  const rules: RuleSelection = {
    categories: [],
    selected,
    toggle: (id) => setSelected((s) => toggled(s, id)),
    toggleAll: (ids, on) => setSelected((s) => toggledAll(s, ids, on)),
    resetSelection: () => {},
  }
  return <ResultsView result={result} clean={clean} rules={rules} skipConfirm={skipConfirm} onBack={() => {}} />
}

beforeEach(() => vi.clearAllMocks())

describe('ResultsView', () => {
  it('counts ticked rules with files on the clean button', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['trash']} />)
    expect(screen.getByRole('button', { name: 'Clean Selected' })).toBeDisabled()

    await user.click(screen.getByRole('checkbox', { name: 'System' }))
    expect(screen.getByRole('checkbox', { name: 'System' })).toHaveAttribute('aria-checked', 'true')
    expect(screen.getByRole('button', { name: 'Clean 1 Items' })).toBeEnabled()

    // A click anywhere on the row toggles it, once.
    await user.click(screen.getByText('npm Cache'))
    expect(screen.getByRole('checkbox', { name: 'Development' })).toHaveAttribute('aria-checked', 'mixed')
    await user.click(screen.getByRole('checkbox', { name: 'Docker Build Cache' }))
    expect(screen.getByRole('button', { name: 'Clean 3 Items' })).toBeEnabled()

    // A partly ticked category ticks all on the first click, unticks on the second.
    await user.click(screen.getByRole('checkbox', { name: 'Development' }))
    expect(screen.getByRole('checkbox', { name: 'JetBrains Local History' })).toBeChecked()
    await user.click(screen.getByRole('checkbox', { name: 'Development' }))
    expect(screen.getByRole('button', { name: 'Clean 1 Items' })).toBeEnabled()
  })

  it('confirms with a breakdown by risk, then cleans the ticked rules that found files', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['system_temp', 'npm_cache', 'jetbrains_local_history', 'trash']} />)
    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))

    const dialog = screen.getByRole('dialog', { name: 'Confirm Cleanup' })
    expect(within(dialog).getByText(/about to clean up 13\.0 MB of files/)).toBeInTheDocument()
    const lines = within(dialog).getAllByRole('listitem').map((li) => li.textContent)
    expect(lines).toEqual(['Safe1,203 files13.0 MB', 'Advanced0 files0 B', 'Moderate0 files0 B'])
    expect(within(dialog).getByRole('alert')).toHaveTextContent("You've selected advanced items.")

    await user.keyboard('{Escape}')
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    expect(CleanerService.StartClean).not.toHaveBeenCalled()

    await user.click(screen.getByRole('button', { name: 'Clean 2 Items' }))
    await user.click(screen.getByRole('button', { name: 'Clean Now' }))
    expect(ops.start).toHaveBeenCalledOnce()
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['npm_cache', 'system_temp'])
  })

  it('starts at once when confirmation is skipped', async () => {
    const user = userEvent.setup()
    render(<Harness initial={['docker_cache']} skipConfirm />)
    await user.click(screen.getByRole('button', { name: 'Clean 1 Items' }))
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['docker_cache'])
  })
})
