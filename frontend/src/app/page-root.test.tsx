// @vitest-environment jsdom
import { act, render, screen, within } from '@testing-library/react'
import { StrictMode } from 'react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { CleanerService, EventsOn, ScannerService, UpdateService } from '@/lib/bridge'
import type { CleanProgress, CleanResult, ScanProgress, ScanResult } from '@/lib/types'
import { placed, scanResult, summary } from '@/test/fixtures'
import { PageRoot } from './page-root'

// Subscriptions by event name; each handle removes its own entry.
const listeners = vi.hoisted(() => new Map<string, Set<{ cb: (data: unknown) => void }>>())

vi.mock('@/lib/bridge', () => ({
  EventsOn: (name: string, cb: (data: unknown) => void) => {
    const entry = { cb }
    const set = listeners.get(name) ?? new Set()
    listeners.set(name, set.add(entry))
    return () => void set.delete(entry)
  },
  OnConnectionLoss: () => () => {},
  RulesService: {
    EnabledRules: vi.fn(async () => [{ id: 'trash', permanent: true }, { id: 'system_temp' }]),
    GetCategories: vi.fn(async () => [
      {
        name: 'system',
        rules: [
          { id: 'system_temp', name: '', description: '', risk: 'safe' },
          { id: 'trash', name: '', description: '', risk: 'moderate' },
        ],
      },
    ]),
  },
  ConfigService: { GetConfig: vi.fn(async () => ({ skip_confirm: false })) },
  ScannerService: { StartScan: vi.fn(), CancelScan: vi.fn(async () => null), LastScan: vi.fn(async () => null) },
  CleanerService: {
    // The services offer the ticked rules the held scan found files for.
    PreviewClean: vi.fn(async (ids: string[], options?: { deleteForGood: string[] }) => {
      const offered: string[] = ids.filter((id) => id === 'system_temp' || id === 'trash')
      return { offered, options: { deleteForGood: (options?.deleteForGood ?? []).filter((id) => offered.includes(id)) } }
    }),
    StartClean: vi.fn(() => new Promise(() => {})),
    LastClean: vi.fn(async () => null),
    CancelClean: vi.fn(async () => null),
    History: vi.fn(async () => []),
    FreeClean: vi.fn(),
  },
  UpdateService: {
    CheckForUpdates: vi.fn(),
    GetCurrentVersion: vi.fn(async () => '1.4.0'),
    OpenDownloadPage: vi.fn(async () => null),
  },
}))

const emit = (name: string, data: unknown) =>
  act(() => listeners.get(name)?.forEach(({ cb }) => cb(data)))

const result = scanResult({
  system: [summary('system_temp', 'safe', 3, 2048), summary('trash', 'moderate', 2, 1024)],
})

beforeEach(() => {
  // Each test opens the page at its plain address, nothing put away.
  window.history.replaceState(null, '', '/index.html')
  sessionStorage.clear()
  vi.mocked(UpdateService.CheckForUpdates).mockResolvedValue(false)
  vi.mocked(ScannerService.StartScan).mockReturnValue(new Promise(() => {}))
})

describe('PageRoot', () => {
  it('opens on the history when the program was started with --show history, once', async () => {
    const user = userEvent.setup()
    window.history.replaceState(null, '', '/index.html#show=history')
    render(<PageRoot />)
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()
    // The request gives way to the screen's own address: a reload keeps the
    // history, not the request.
    expect(window.location.hash).toBe('#history')
    expect(window.location.pathname).toBe('/index.html')
    await user.click(screen.getByRole('button', { name: 'Back' }))
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    expect(window.location.hash).toBe('')
  })

  it('goes everywhere by the app bar, follows Back and Forward, and keeps the screen over a reload', async () => {
    const user = userEvent.setup()
    const { unmount } = render(<PageRoot />)
    const bar = await screen.findByRole('navigation', { name: 'Screens' })
    expect(within(bar).getByRole('link', { name: 'Home' })).toHaveAttribute('aria-current', 'page')
    expect(within(bar).getByRole('link', { name: 'Settings' })).toHaveAttribute('href', '#settings')
    await user.click(within(bar).getByRole('link', { name: 'History' }))
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()
    expect(within(bar).getByRole('link', { name: 'History' })).toHaveAttribute('aria-current', 'page')
    expect(window.location.hash).toBe('#history')
    await user.click(within(bar).getByRole('link', { name: 'Home' }))
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    expect(window.location.hash).toBe('')

    // Back: the history again; Forward: home.
    const moved = (step: () => void) =>
      act(async () => {
        const popped = new Promise((r) => window.addEventListener('popstate', r, { once: true }))
        step()
        await popped
      })
    await moved(() => window.history.back())
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()
    await moved(() => window.history.forward())
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    await moved(() => window.history.back())
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()

    // A reload (the page made again at this address) opens the same screen.
    unmount()
    render(<PageRoot />)
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()
  })

  it('scans, shows results with the safe rules ticked, and starts over from the defaults', async () => {
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    expect(await screen.findByText('v1.4.0')).toBeInTheDocument()
    expect(screen.getByText('Checking:')).toBeInTheDocument()

    const progress: ScanProgress = {
      currentRule: 'Temporary Files', rulesTotal: 10, rulesDone: 3, filesFound: 1234, bytesFound: 1536, percent: 30,
    }
    emit('scan:progress', progress)
    // The rule and the count are announced from a polite live region; the bar has its name and value.
    const live = screen.getByRole('status')
    expect(within(live).getByText('Checking: Temporary Files')).toBeInTheDocument()
    expect(within(live).getByText('3 / 10')).toBeInTheDocument()
    expect(screen.getByRole('progressbar', { name: 'Scan progress' })).toHaveAttribute('aria-valuenow', '30')
    expect(screen.getByText('1.5 KB')).toBeInTheDocument()

    emit('scan:complete', result)
    expect(await screen.findByRole('heading', { name: 'Scan Results' })).toBeInTheDocument()
    expect(screen.getByRole('checkbox', { name: 'Temporary Files' })).toBeChecked()
    expect(screen.getByRole('checkbox', { name: 'Empty the Trash' })).not.toBeChecked()

    await user.click(screen.getByRole('checkbox', { name: 'Empty the Trash' }))
    expect(screen.getByRole('button', { name: 'Clean 2 Items' })).toBeEnabled()

    // Scan Again starts the next scan at once, without the home screen's button.
    vi.mocked(ScannerService.StartScan).mockClear()
    await user.click(screen.getByRole('button', { name: 'Scan Again' }))
    expect(ScannerService.StartScan).toHaveBeenCalledOnce()
    expect(screen.getByText('Checking:')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Scan My System' })).not.toBeInTheDocument()
    emit('scan:complete', result)
    expect(await screen.findByRole('button', { name: 'Clean 1 Item' })).toBeEnabled()
    expect(screen.getByRole('checkbox', { name: 'Empty the Trash' })).not.toBeChecked()
  })

  it('cancels a scan: back home with a note, its findings and late reports dropped', async () => {
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    const progress: ScanProgress = {
      currentRule: 'Temporary Files', rulesTotal: 12, rulesDone: 4, filesFound: 4677, bytesFound: 1536, percent: 33,
    }
    emit('scan:progress', progress)
    // History and settings stay away while the scan runs.
    expect(screen.queryByRole('button', { name: 'History' })).not.toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(ScannerService.CancelScan).toHaveBeenCalledOnce()
    expect(screen.getByRole('button', { name: 'Stopping...' })).toBeDisabled()

    // The scanner ends a cancelled scan with what it had found, marked cancelled.
    emit('scan:complete', { ...result, cancelled: true })
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    expect(screen.getByRole('status')).toHaveTextContent('Scan stopped. Nothing was changed.')
    expect(screen.queryByRole('heading', { name: 'Scan Results' })).not.toBeInTheDocument()
    emit('scan:progress', { ...progress, rulesDone: 12, percent: 100 })
    expect(screen.getByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'History' })).toBeInTheDocument()

    // The next scan clears the note and can be cancelled again.
    await user.click(screen.getByRole('button', { name: 'Scan My System' }))
    // The one live region left is the new scan's progress.
    expect(screen.getByRole('status')).not.toHaveTextContent('Scan stopped')
    expect(screen.getByRole('status')).toHaveTextContent('Checking:')
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeEnabled()
    emit('scan:complete', result)
    expect(await screen.findByRole('heading', { name: 'Scan Results' })).toBeInTheDocument()
  })

  it('opens with the update failure banner and shows a failed scan', async () => {
    vi.mocked(UpdateService.CheckForUpdates).mockRejectedValue(new Error('could not read the update manifest: invalid json'))
    vi.mocked(ScannerService.StartScan).mockRejectedValue(new Error(''))
    const user = userEvent.setup()
    render(<PageRoot />)

    const banner = await screen.findByRole('alert')
    expect(banner).toHaveTextContent('The update could not be installed automatically.')
    expect(banner).toHaveTextContent('could not read the update manifest: invalid json')
    await user.click(screen.getByRole('button', { name: 'Download' }))
    expect(UpdateService.OpenDownloadPage).toHaveBeenCalledOnce()

    await user.click(screen.getByRole('button', { name: 'Scan My System' }))
    // An empty message shows the title alone, without a colon.
    expect(await screen.findByText('Scan Failed')).toBeInTheDocument()

    await user.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(screen.queryByText('The update could not be installed automatically.')).not.toBeInTheDocument()
  })

  it('follows a clean through its screens and back home', async () => {
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    emit('scan:complete', result)
    await user.click(await screen.findByRole('button', { name: 'Clean 1 Item' }))
    await user.click(screen.getByRole('button', { name: 'Clean Now' }))
    expect(CleanerService.StartClean).toHaveBeenCalledWith(['system_temp'])

    expect(screen.getByText('Cleaning up...')).toBeInTheDocument()
    const progress: CleanProgress = {
      currentPath: '/fixture/tmp/a', currentRule: 'system_temp', filesTotal: 15450, filesDone: 4677, bytesCleaned: 1024, percent: 30,
    }
    emit('clean:progress', progress)
    // Counts grouped for the page language, announced from a polite live region.
    expect(within(screen.getByRole('status')).getByText('4,677 / 15,450 files')).toBeInTheDocument()
    expect(screen.getByRole('progressbar', { name: 'Clean progress' })).toHaveAttribute('aria-valuenow', '30')
    emit('clean:progress', { ...progress, filesTotal: 1, filesDone: 0 })
    expect(screen.getByText('0 / 1 file')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(CleanerService.CancelClean).toHaveBeenCalledOnce()

    emit('clean:error', 'the trash is full')
    expect(screen.getByRole('heading', { name: 'Cleanup Failed' })).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Try Again' }))
    expect(screen.getByRole('heading', { name: 'Scan Results' })).toBeInTheDocument()

    const done: CleanResult = {
      filesRemoved: 3, bytesFreed: 2048, bytesReclaimed: 2048, errors: 0, skipped: 0, duration: 1,
      cancelled: true, sessionId: 's', errorSamples: null,
    }
    emit('clean:complete', done)
    expect(screen.getByRole('heading', { name: 'Cleanup Stopped' })).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Back to Home' }))
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
  })

  it('keeps keyboard focus on the page as one screen replaces another', async () => {
    const user = userEvent.setup()
    render(<PageRoot />)
    const scanButton = await screen.findByRole('button', { name: 'Scan My System' })
    const tabTo = async (el: HTMLElement) => {
      for (let i = 0; i < 10 && document.activeElement !== el; i++) await user.tab()
      expect(el).toHaveFocus()
    }
    await tabTo(scanButton)
    await user.keyboard('{Enter}')
    // The scan's progress takes focus from the button it replaced, then the results' title.
    await vi.waitFor(() => expect(document.activeElement).toHaveTextContent('Checking:'))
    emit('scan:complete', result)
    const title = await screen.findByRole('heading', { name: 'Scan Results' })
    await vi.waitFor(() => expect(title).toHaveFocus())

    // The dialog takes focus; Escape gives it back to the Clean button.
    const clean = screen.getByRole('button', { name: 'Clean 1 Item' })
    await tabTo(clean)
    await user.keyboard('{Enter}')
    const dialog = await screen.findByRole('dialog')
    await vi.waitFor(() => expect(dialog).toContainElement(document.activeElement as HTMLElement))
    await user.keyboard('{Escape}')
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await vi.waitFor(() => expect(clean).toHaveFocus())

    // Confirmed: the clean's progress, then the summary's title.
    await user.keyboard('{Enter}')
    await tabTo(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Clean Now' }))
    await user.keyboard('{Enter}')
    await vi.waitFor(() => expect(document.activeElement).toHaveTextContent('Cleaning up...'))
    emit('clean:complete', {
      filesRemoved: 1, bytesFreed: 2048, bytesReclaimed: 0, errors: 0, skipped: 0, duration: 1,
      cancelled: false, sessionId: '', errorSamples: null,
    } satisfies CleanResult)
    const done = await screen.findByRole('heading', { name: 'All Clean!' })
    await vi.waitFor(() => expect(done).toHaveFocus())
    expect(screen.getByText('Cleaned up 2.0 KB across 1 file in 1.0s.')).toBeInTheDocument()

    // Back home: the scan button.
    await user.click(screen.getByRole('button', { name: 'Back to Home' }))
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Scan My System' })).toHaveFocus())
  })

  it('shows again what the services hold when loaded: the results, or the summary of the clean after them', async () => {
    const done: CleanResult = {
      filesRemoved: 3, bytesFreed: 2048, bytesReclaimed: 0, errors: 0, skipped: 0, duration: 1,
      cancelled: false, sessionId: 's', errorSamples: null,
    }
    vi.mocked(ScannerService.LastScan).mockResolvedValueOnce(result)
    const first = render(<PageRoot />)
    expect(await screen.findByRole('heading', { name: 'Scan Results' })).toBeInTheDocument()
    expect(await screen.findByRole('button', { name: 'Clean 1 Item' })).toBeEnabled()
    first.unmount()

    // The clean emptied the held scan: its summary, and home after it.
    vi.mocked(CleanerService.LastClean).mockResolvedValueOnce(done)
    const user = userEvent.setup()
    const second = render(<PageRoot />)
    expect(await screen.findByText('All Clean!')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Back to Home' }))
    expect(await screen.findByRole('button', { name: 'Scan My System' })).toBeInTheDocument()
    second.unmount()

    // A scan started before the answer came is not replaced by it.
    let answer: (r: ScanResult | null) => void = () => {}
    vi.mocked(ScannerService.LastScan).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)))
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    await act(async () => answer(result))
    expect(await screen.findByText('Checking:')).toBeInTheDocument()
    expect(screen.queryByRole('heading', { name: 'Scan Results' })).toBeNull()
  })

  it('sends the delete-for-good choice with the clean and forgets it when starting over', async () => {
    const withTmp = scanResult({
      system: [
        placed(summary('system_temp', 'safe', 3, 2048), {
          noTrash: [{ reason: 'systemMount', where: '/tmp', fileCount: 1, totalSize: 1024 }],
        }),
      ],
    })
    vi.mocked(CleanerService.StartClean).mockClear()
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    emit('scan:complete', withTmp)
    await user.click(await screen.findByRole('checkbox', { name: 'Delete it for good' }))

    await user.click(screen.getByRole('button', { name: 'Scan Again' }))
    emit('scan:complete', withTmp)
    expect(await screen.findByRole('checkbox', { name: 'Delete it for good' })).not.toBeChecked()
    await user.click(screen.getByRole('checkbox', { name: 'Delete it for good' }))
    await user.click(screen.getByRole('button', { name: 'Clean 1 Item' }))
    await user.click(screen.getByRole('checkbox', { name: 'I understand these files cannot be restored' }))
    await user.click(screen.getByRole('button', { name: 'Clean Now' }))
    expect(CleanerService.StartClean).toHaveBeenCalledExactlyOnceWith(['system_temp'], { deleteForGood: ['system_temp'] })
  })

  it('opens the history from home and from a clean summary, and goes back to where it was', async () => {
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'History' }))
    expect(await screen.findByText('No cleans yet.')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Back' }))
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    emit('scan:complete', result)
    const done: CleanResult = {
      filesRemoved: 3, bytesFreed: 2048, bytesReclaimed: 0, errors: 0, skipped: 0, duration: 1,
      cancelled: false, sessionId: 's', errorSamples: null,
    }
    emit('clean:complete', done)
    await user.click(screen.getByRole('button', { name: 'History' }))
    expect(await screen.findByRole('heading', { name: 'Clean History' })).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Back' }))
    expect(screen.getByRole('heading', { name: 'All Clean!' })).toBeInTheDocument()
  })

  it('keeps a summary freed from it as freed, with the space it gave back, after the history', async () => {
    const MB = 1024 * 1024
    vi.mocked(CleanerService.FreeClean).mockResolvedValueOnce({
      freed: 3, filesFreed: 3, bytesFreed: 2 * MB, gone: [], failed: [], freedSessionId: 's', sessionId: 'f',
      incomplete: false, drives: [{ drive: '/', freeBefore: 10 * MB, freeAfter: 12 * MB }],
    })
    const user = userEvent.setup()
    render(<PageRoot />)
    await user.click(await screen.findByRole('button', { name: 'Scan My System' }))
    emit('scan:complete', result)
    const done: CleanResult = {
      filesRemoved: 3, bytesFreed: 2 * MB, bytesReclaimed: 0, errors: 0, skipped: 0, duration: 1, cancelled: false,
      sessionId: 's', errorSamples: null, trashUntil: '2025-03-21T09:30:15+02:00',
      drives: [{ drive: '/', freeBefore: 10 * MB, freeAfter: 10 * MB }],
    }
    emit('clean:complete', done)
    expect(await screen.findByText('In the Trash until Mar 21, 2025, 07:30')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Free It Now' }))
    await user.click(screen.getByRole('button', { name: 'Free for Good' }))
    expect(await screen.findByText("Freed: this clean's items were removed from the Trash for good.")).toBeInTheDocument()

    await user.click(screen.getByRole('button', { name: 'History' }))
    await user.click(await screen.findByRole('button', { name: 'Back' }))
    expect(await screen.findByText("Freed: this clean's items were removed from the Trash for good.")).toBeInTheDocument()
    expect(within(screen.getByRole('table', { name: 'Free space' })).getAllByRole('row')[1]).toHaveTextContent('/10.0 MB12.0 MB')
    for (const name of ['Undo', 'Free It Now']) expect(screen.queryByRole('button', { name })).toBeNull()
  })

  it('holds one subscription per event while mounted and removes only its own', () => {
    const other = vi.fn()
    const offOther = EventsOn('scan:complete', other)
    const view = render(
      <StrictMode>
        <PageRoot />
      </StrictMode>,
    )
    const names = ['scan:progress', 'scan:complete', 'scan:error', 'clean:progress', 'clean:complete', 'clean:error']
    const counts = () => names.map((n) => listeners.get(n)?.size ?? 0)
    expect(counts()).toEqual([1, 2, 1, 1, 1, 1])

    view.unmount()
    expect(counts()).toEqual([0, 1, 0, 0, 0, 0])
    emit('scan:complete', result)
    expect(other).toHaveBeenCalledExactlyOnceWith(result)
    offOther()
  })
})
