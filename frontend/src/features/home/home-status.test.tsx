// @vitest-environment jsdom
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { CleanerService, DriveService, ScheduleService } from '@/lib/bridge'
import { LocaleProvider } from '@/lib/locale'
import { translate } from '@/lib/i18n'
import type { DriveState, SessionSummary } from '@/lib/types'
import { DriveBar, usedPercent } from './drive-bar'
import { HomeStatus } from './home-status'
import { lastCleanOf, lastCleanState } from './last-clean'

vi.mock('@/lib/bridge', () => ({
  DriveService: { Drives: vi.fn() },
  CleanerService: { History: vi.fn(), InTrash: vi.fn() },
  ScheduleService: { Status: vi.fn() },
}))

const GB = 1024 ** 3
const drive = (over: Partial<DriveState> = {}): DriveState => ({
  path: '/home', home: true, freeBytes: 120 * GB, totalBytes: 500 * GB, usedBytes: 380 * GB, ...over,
})

const session = (over: Partial<SessionSummary>): SessionSummary => ({
  sessionId: '20251217-101500', startedAt: '2025-12-17T10:15:00+00:00', rules: ['cache'], files: 12, bytes: 3 * 1024 * 1024,
  trashed: 12, deleted: 0, errors: 0, cancelled: false, undone: false, undoable: true, kind: 'clean', undoOf: null,
  ended: true, damaged: 0, ...over,
})

describe('the drive bar', () => {
  it('shows used of total, the free space in words, and the share used as a meter', () => {
    render(<DriveBar drive={drive()} />)
    const meter = screen.getByRole('meter', { name: 'Space used on /home' })
    expect(meter).toHaveAttribute('aria-valuenow', '76')
    expect(meter).toHaveAttribute('aria-valuetext', '380.0 GB used of 500.0 GB')
    expect(screen.getByText('120.0 GB free')).toBeInTheDocument()
    expect(screen.getByText('Home folder')).toBeInTheDocument()
    // No way to a drive's details unless the page offers one.
    expect(screen.queryByRole('button')).toBeNull()
  })

  it('opens a drive when the page offers it', async () => {
    const onOpen = vi.fn()
    render(<DriveBar drive={drive({ path: '/media/usb', home: false })} onOpen={onOpen} />)
    await userEvent.setup().click(screen.getByRole('button', { name: 'What fills /media/usb?' }))
    expect(onOpen).toHaveBeenCalledWith('/media/usb')
  })

  it.each([
    [{ totalBytes: 0, freeBytes: 0 }, 0],
    [{ totalBytes: 100, freeBytes: 100 }, 0],
    [{ totalBytes: 100, freeBytes: 0 }, 100],
    [{ totalBytes: 100, freeBytes: 150 }, 0],
  ])('uses %j as %i%%', (over, want) => {
    expect(usedPercent(drive(over))).toBe(want)
  })
})

describe('the last clean', () => {
  const until = '2025-12-24T10:15:00+00:00'
  it.each<[string, Partial<SessionSummary>, string]>([
    ['in the trash until a day', { trashUntil: until }, 'home.lastClean.inTrashUntil'],
    ['in the trash for as long as the user keeps it', { trashUntil: null }, 'home.lastClean.inTrash'],
    ['freed', { undoable: false, freed: true, freedAt: until }, 'home.lastClean.freedAt'],
    ['undone', { undoable: false, undone: true }, 'home.lastClean.undone'],
    ['deleted for good', { undoable: false, trashed: 0, deleted: 12 }, 'home.lastClean.deleted'],
    ['nothing removed', { undoable: false, trashed: 0, files: 0 }, 'home.lastClean.nothing'],
  ])('is %s', (_, over, key) => {
    expect(lastCleanState(session(over)).key).toBe(key)
  })

  it('is the newest clean of the history, not an undo or a freeing', () => {
    const clean = session({ sessionId: 'c' })
    expect(lastCleanOf([session({ kind: 'undo', sessionId: 'u' }), session({ kind: 'free', sessionId: 'f' }), clean])).toBe(clean)
    expect(lastCleanOf([])).toBeNull()
  })
})

describe('HomeStatus', () => {
  beforeEach(() => {
    vi.mocked(DriveService.Drives).mockReset().mockResolvedValue([drive(), drive({ path: '/data', home: false })])
    vi.mocked(CleanerService.History).mockReset().mockResolvedValue([
      session({ kind: 'undo', sessionId: 'u' }),
      session({ trashUntil: '2025-12-24T10:15:00+00:00' }),
    ])
    vi.mocked(CleanerService.InTrash).mockReset().mockResolvedValue({
      cleans: 2, items: 20, files: 40, bytes: 5 * 1024 * 1024, nextFreeAt: '2025-12-20T08:00:00+00:00',
    })
    vi.mocked(ScheduleService.Status).mockReset().mockResolvedValue({
      enabled: true, every: 'week', freeBelowPercent: null, rules: [], defaultRules: [], entries: ['x'], active: true,
      lastRun: null, nextRun: '2025-12-22T00:00:00+00:00', nextCheck: null,
    })
  })

  it('answers how the disk stands: drives, last clean, trash and the next run', async () => {
    render(<HomeStatus />)
    expect(await screen.findAllByRole('meter')).toHaveLength(2)
    const last = screen.getByRole('group', { name: 'Last clean' })
    expect(await within(last).findByText(/12 files, 3\.0 MB$/)).toBeInTheDocument()
    expect(within(last).getByText(/^In the Trash until .*; it can be undone until then\.$/)).toBeInTheDocument()
    const trash = screen.getByRole('group', { name: 'In the Trash' })
    expect(await within(trash).findByText('5.0 MB from 2 cleans')).toBeInTheDocument()
    expect(await screen.findByText(/^Next clean: /)).toBeInTheDocument()
  })

  it('leaves the schedule out while off, says when nothing was cleaned, and in Romanian too', async () => {
    vi.mocked(CleanerService.History).mockResolvedValue([])
    vi.mocked(CleanerService.InTrash).mockResolvedValue({ cleans: 0, items: 0, files: 0, bytes: 0, nextFreeAt: null })
    vi.mocked(ScheduleService.Status).mockResolvedValue({
      enabled: false, every: null, freeBelowPercent: null, rules: [], defaultRules: [], entries: [], active: null, lastRun: null,
    })
    render(
      <LocaleProvider locale="ro">
        <HomeStatus />
      </LocaleProvider>,
    )
    expect(await screen.findByText(translate('ro', 'home.lastClean.none'))).toBeInTheDocument()
    expect(await screen.findByText(translate('ro', 'home.trash.none'))).toBeInTheDocument()
    expect(await screen.findAllByText('120,0 GB liberi')).toHaveLength(2)
    expect(screen.queryByRole('group', { name: translate('ro', 'home.schedule.title') })).toBeNull()
  })

  it('shows a drive it could not read as such, beside the rest', async () => {
    vi.mocked(DriveService.Drives).mockRejectedValue(new Error('no mount table'))
    render(<HomeStatus />)
    expect(await screen.findByText('Could not be read: no mount table')).toBeInTheDocument()
    expect(await screen.findByText('5.0 MB from 2 cleans')).toBeInTheDocument()
  })
})
