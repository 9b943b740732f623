// @vitest-environment jsdom
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { CleanerService } from '@/lib/bridge'
import { BridgeError } from '@/lib/errors'
import type { FreeResult, LogEntry, RestoreResult, SessionSummary } from '@/lib/types'
import { HistoryView, LOG_PAGE } from './history-view'

vi.mock('@/lib/bridge', () => ({
  CleanerService: { History: vi.fn(), SessionLog: vi.fn(), SessionLogPage: vi.fn(), UndoClean: vi.fn(), FreeClean: vi.fn() },
}))

const session = (over: Partial<SessionSummary>): SessionSummary => ({
  sessionId: 'id', startedAt: '2025-03-14T09:30:15+02:00', rules: [], files: 0, bytes: 0, trashed: 0, deleted: 0,
  errors: 0, cancelled: false, undone: false, undoable: false, kind: 'clean', undoOf: null, ended: true, damaged: 0,
  ...over,
})

// Newest first: an undo, the clean it undid, a clean that trashed and deleted,
// a permanent-only one cut short, and one written before lines named rules.
const history: SessionSummary[] = [
  session({ sessionId: '20250316-080000', startedAt: '2025-03-16T08:00:00Z', kind: 'undo', undoOf: '20250315-120000', files: 1, bytes: 10 }),
  session({ sessionId: '20250315-120000', startedAt: '2025-03-15T12:00:00Z', rules: ['system_temp'], files: 1, bytes: 10, trashed: 1, undone: true }),
  session({ sessionId: '20250314-093015', rules: ['system_temp', 'trash'], files: 12, bytes: 3 * 1024 * 1024, trashed: 11, deleted: 1, errors: 2, cancelled: true, undoable: true }),
  session({ sessionId: '20250313-100000', startedAt: '2025-03-13T10:00:00Z', rules: ['trash'], files: 5, bytes: 50, deleted: 5, ended: false }),
  session({ sessionId: '20250301-000000', startedAt: '2025-03-01T00:00:00Z', files: 2, bytes: 2048, trashed: 2, undoable: true, scheduled: false }),
  session({ sessionId: '20250228-030000', startedAt: '2025-02-28T03:00:00Z', rules: ['trash'], files: 3, bytes: 30, deleted: 3, scheduled: true }),
]

const card = (id: string) => screen.getByRole('listitem', { name: id })

beforeEach(() => {
  vi.mocked(CleanerService.History).mockReset().mockResolvedValue(history)
  vi.mocked(CleanerService.SessionLog).mockReset()
  vi.mocked(CleanerService.SessionLogPage).mockReset()
  vi.mocked(CleanerService.UndoClean).mockReset()
  vi.mocked(CleanerService.FreeClean).mockReset()
})

describe('HistoryView', () => {
  it('lists each session with its time, rules, size, errors, state and what cannot be undone', async () => {
    render(<HistoryView onBack={() => {}} />)
    const list = await screen.findByRole('list', { name: 'Clean History' })
    expect(within(list).getAllByRole('listitem')).toHaveLength(6)

    const cases: [string, string[], string[]][] = [
      ['20250316-080000', ['Mar 16, 2025, 08:00', 'Undo of the clean of Mar 15, 2025, 12:00', '1 file (10 B)'], ['Undone', 'Stopped']],
      ['20250315-120000', ['Temporary Files', '1 file (10 B)', 'Undone'], ['deleted for good', 'error']],
      ['20250314-093015', ['Mar 14, 2025, 07:30', 'Temporary Files, Empty the Trash', '12 files (3.0 MB)', '2 errors',
        'Stopped', '1 file deleted for good: cannot be undone'], ['Undone']],
      ['20250313-100000', ['5 files deleted for good: cannot be undone', 'Unfinished'], ['Undone', 'Stopped']],
      ['20250301-000000', ['Rules not recorded', '2 files (2.0 KB)'], ['error', 'deleted for good', 'Scheduled']],
      ['20250228-030000', ['Scheduled', '3 files (30 B)'], ['Stopped', 'Undone']],
    ]
    for (const [id, shown, absent] of cases) {
      const text = card(id).textContent ?? ''
      for (const s of shown) expect(text, id).toContain(s)
      for (const s of absent) expect(text, id).not.toContain(s)
    }
    // Undo only where something went to the trash and no undo came since.
    const undoable = history.filter((s) => within(card(s.sessionId)).queryByRole('button', { name: 'Undo' }))
    expect(undoable.map((s) => s.sessionId)).toEqual(['20250314-093015', '20250301-000000'])
  })

  it('folds a long list of rules, and names an undo of a clean it no longer holds by its id', async () => {
    vi.mocked(CleanerService.History).mockResolvedValue([
      session({ sessionId: 'u', kind: 'undo', undoOf: '20240101-000000', files: 1, bytes: 1 }),
      session({ sessionId: 'c', rules: ['system_temp', 'trash', 'chrome_cache', 'firefox_cache', 'thumbnails'], files: 5, bytes: 5 }),
      session({ sessionId: 'three', rules: ['system_temp', 'trash', 'chrome_cache'], files: 3, bytes: 3 }),
    ])
    const user = userEvent.setup()
    render(<HistoryView onBack={() => {}} />)
    await screen.findByRole('list', { name: 'Clean History' })
    expect(card('u').textContent).toContain('Undo of the clean 20240101-000000')
    expect(card('c').textContent).toContain('Temporary Files, Empty the Trash and 3 more')
    // Three names are shown as they are: "and 1 more" would hide no room.
    expect(card('three').textContent).toContain('Temporary Files, Empty the Trash, Chrome Cache')
    await user.click(within(card('c')).getByRole('button', { name: 'Show all rules' }))
    expect(card('c').textContent).toContain('Temporary Files, Empty the Trash, Chrome Cache, Firefox Cache')
    expect(within(card('c')).queryByRole('button', { name: 'Show all rules' })).toBeNull()
  })

  it('opens a log in readable form', async () => {
    const entries: LogEntry[] = [
      { timestamp: '2025-03-14T09:30:16+02:00', action: 'trashed', path: '/home/u/.cache/a', rule: 'system_temp', files: 3, size: 2048 },
      { timestamp: '2025-03-14T09:30:16+02:00', action: 'deleted', path: '/home/u/.local/share/Trash/files/x', rule: 'trash', files: 1, size: 5 },
      { timestamp: '2025-03-14T09:30:17+02:00', action: 'error', path: '/home/u/.cache/b', rule: 'system_temp', error: 'remove /home/u/.cache/b: permission denied' },
      { timestamp: '2025-03-14T09:30:17+02:00', action: 'skipped', path: '/home/u/.cache/c', files: 2, error: 'changed since the scan' },
      { timestamp: '2025-03-14T09:30:18+02:00', action: 'session_cancelled', files: 4, size: 2053, error: '1 errors, 2 skipped' },
    ]
    vi.mocked(CleanerService.SessionLogPage).mockResolvedValue({ entries, total: entries.length, offset: 0 })
    const user = userEvent.setup()
    render(<HistoryView onBack={() => {}} />)
    await screen.findByRole('list', { name: 'Clean History' })
    await user.click(within(card('20250314-093015')).getByRole('button', { name: 'Show Log' }))
    expect(CleanerService.SessionLogPage).toHaveBeenCalledWith('20250314-093015', 0, LOG_PAGE)
    const log = await screen.findByRole('list', { name: 'Log of 20250314-093015' })
    const lines = within(log).getAllByRole('listitem').map((li) => li.textContent)
    expect(lines).toEqual([
      '2025-03-14 09:30:16Moved to the TrashTemporary Files/home/u/.cache/a3 files, 2.0 KB',
      '2025-03-14 09:30:16Deleted for goodEmpty the Trash/home/u/.local/share/Trash/files/x1 file, 5 B',
      '2025-03-14 09:30:17FailedTemporary Files/home/u/.cache/bremove /home/u/.cache/b: permission denied',
      '2025-03-14 09:30:17Left alone/home/u/.cache/cchanged since the scan',
      '2025-03-14 09:30:18Stopped4 files, 2.0 KB · 1 errors, 2 skipped',
    ])
    // All of it came at once: nothing more to show.
    expect(within(card('20250314-093015')).queryByRole('button', { name: 'Show More' })).toBeNull()
    await user.click(within(card('20250314-093015')).getByRole('button', { name: 'Hide Log' }))
    expect(screen.queryByRole('list', { name: 'Log of 20250314-093015' })).toBeNull()
  })

  it('pages through a long log, a page at a time', async () => {
    const total = LOG_PAGE + 30
    const entry = (i: number): LogEntry => ({ timestamp: '2025-03-14T09:30:16+02:00', action: 'trashed', path: `/h/${i}`, files: 1, size: 1 })
    vi.mocked(CleanerService.SessionLogPage).mockImplementation(async (_id, offset, limit) => {
      const entries = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => entry(offset + i))
      return { entries, total, offset }
    })
    const user = userEvent.setup()
    render(<HistoryView onBack={() => {}} />)
    await screen.findByRole('list', { name: 'Clean History' })
    const c = card('20250301-000000')
    await user.click(within(c).getByRole('button', { name: 'Show Log' }))
    const log = await within(c).findByRole('list', { name: 'Log of 20250301-000000' })
    expect(within(log).getAllByRole('listitem')).toHaveLength(LOG_PAGE)
    expect(c).toHaveTextContent(`Showing ${LOG_PAGE} of ${total} entries`)

    await user.click(within(c).getByRole('button', { name: 'Show More' }))
    expect(CleanerService.SessionLogPage).toHaveBeenLastCalledWith('20250301-000000', LOG_PAGE, LOG_PAGE)
    await vi.waitFor(() => expect(within(log).getAllByRole('listitem')).toHaveLength(total))
    expect(within(log).getAllByRole('listitem').at(-1)).toHaveTextContent(`/h/${total - 1}`)
    expect(within(c).queryByRole('button', { name: 'Show More' })).toBeNull()
    expect(c).not.toHaveTextContent('Showing')
    expect(CleanerService.SessionLog).not.toHaveBeenCalled()
  })

  it('keeps what it showed when the next page cannot be read', async () => {
    vi.mocked(CleanerService.SessionLogPage)
      .mockResolvedValueOnce({ entries: [{ action: 'trashed', path: '/h/a' }], total: 2, offset: 0 })
      .mockRejectedValueOnce(new Error('no such clean session: 20250301-000000'))
    const user = userEvent.setup()
    render(<HistoryView onBack={() => {}} />)
    await screen.findByRole('list', { name: 'Clean History' })
    const c = card('20250301-000000')
    await user.click(within(c).getByRole('button', { name: 'Show Log' }))
    await user.click(await within(c).findByRole('button', { name: 'Show More' }))
    expect(await within(c).findByRole('alert')).toHaveTextContent(
      'The log could not be read: no such clean session: 20250301-000000',
    )
    expect(within(within(c).getByRole('list', { name: 'Log of 20250301-000000' })).getAllByRole('listitem')).toHaveLength(1)
  })

  it('undoes a clean, shows what came back and then lists it as undone', async () => {
    const undone: RestoreResult = {
      restored: 2, filesRestored: 1, bytesRestored: 2048,
      taken: [{ path: '/home/u/.cache/a', reason: 'the original path is in use again' }],
      gone: [{ path: '/home/u/.cache/b', reason: 'not in the trash' }, { path: '/home/u/.cache/c', reason: 'not in the trash' }],
      failed: [{ path: '/home/u/.cache/d', reason: 'permission denied' }],
      undoneSessionId: '20250301-000000', sessionId: '20250317-000000',
    }
    vi.mocked(CleanerService.UndoClean).mockResolvedValue(undone)
    const user = userEvent.setup()
    render(<HistoryView onBack={() => {}} />)
    await screen.findByRole('list', { name: 'Clean History' })
    vi.mocked(CleanerService.History).mockResolvedValue([
      session({ sessionId: '20250317-000000', kind: 'undo', undoOf: '20250301-000000' }),
      ...history.map((s) => (s.sessionId === '20250301-000000' ? { ...s, undone: true, undoable: false } : s)),
    ])
    await user.click(within(card('20250301-000000')).getByRole('button', { name: 'Undo' }))
    expect(CleanerService.UndoClean).toHaveBeenCalledExactlyOnceWith('20250301-000000')
    expect(await screen.findByRole('listitem', { name: '20250317-000000' })).toBeInTheDocument()
    const undoneCard = card('20250301-000000')
    expect(undoneCard).toHaveTextContent('Undone')
    expect(within(undoneCard).queryByRole('button', { name: 'Undo' })).toBeNull()
    const outcome = within(undoneCard).getByRole('region', { name: 'Undo' })
    for (const text of [
      'Restored 1 file (2.0 KB).',
      '1 item kept in the Trash: the original path is taken again',
      '2 items were already emptied from the Trash',
      '1 item could not be put back',
      '/home/u/.cache/d: permission denied',
    ])
      expect(outcome).toHaveTextContent(text)
  })

  describe('freeing', () => {
    // Newest first: a freeing, the clean it freed, a clean waiting in the
    // trash (one item deleted outright too), and one kept until emptied.
    const freeing: SessionSummary[] = [
      session({ sessionId: '20250320-080000', startedAt: '2025-03-20T08:00:00+02:00', kind: 'free', freeOf: '20250312-080000', files: 4, bytes: 4096 }),
      session({ sessionId: '20250319-080000', rules: ['system_temp', 'trash'], files: 3, bytes: 3072, trashed: 2, deleted: 1,
        undoable: true, freeable: true, trashUntil: '2025-03-26T08:00:00+02:00' }),
      session({ sessionId: '20250318-080000', rules: ['system_temp'], files: 2, bytes: 2048, trashed: 2, undoable: true, freeable: true }),
      session({ sessionId: '20250312-080000', rules: ['system_temp'], files: 4, bytes: 4096, trashed: 4, freed: true,
        freedBy: '20250320-080000', freedAt: '2025-03-20T08:00:00+02:00' }),
    ]

    it('tells each clean where its items stand and reads a freeing as the freeing of its clean', async () => {
      vi.mocked(CleanerService.History).mockResolvedValue(freeing)
      render(<HistoryView onBack={() => {}} />)
      await screen.findByRole('list', { name: 'Clean History' })
      const cases: [string, string[], string[]][] = [
        ['20250320-080000', ['Freeing of the clean of Mar 14, 2025, 07:30', '4 files (4.0 KB)'], ['Undone', 'In the Trash']],
        ['20250319-080000', ['In the Trash until Mar 26, 2025, 06:00'], ['Freed']],
        ['20250318-080000', ['In the Trash until you empty it'], ['Freed']],
        ['20250312-080000', ['Freed', 'Freed on Mar 20, 2025, 06:00'], ['In the Trash', 'Undone']],
      ]
      for (const [id, shown, absent] of cases) {
        const text = card(id).textContent ?? ''
        for (const t of shown) expect(text, id).toContain(t)
        for (const t of absent) expect(text, id).not.toContain(t)
      }
      const offers = (name: string) => freeing.filter((s) => within(card(s.sessionId)).queryByRole('button', { name })).map((s) => s.sessionId)
      expect(offers('Free It Now')).toEqual(['20250319-080000', '20250318-080000'])
      expect(offers('Undo')).toEqual(['20250319-080000', '20250318-080000'])
    })

    it('frees a clean once confirmed, shows what went and then lists it as freed', async () => {
      const freed: FreeResult = {
        freed: 1, filesFreed: 1, bytesFreed: 1024, gone: [{ path: '/home/u/.cache/b', reason: 'not in the trash' }],
        failed: [], freedSessionId: '20250319-080000', sessionId: '20250321-080000', incomplete: false, drives: [],
      }
      vi.mocked(CleanerService.History).mockResolvedValue(freeing)
      vi.mocked(CleanerService.FreeClean).mockResolvedValue(freed)
      const user = userEvent.setup()
      render(<HistoryView onBack={() => {}} />)
      await screen.findByRole('list', { name: 'Clean History' })
      await user.click(within(card('20250319-080000')).getByRole('button', { name: 'Free It Now' }))
      // One item of the clean was deleted outright: its bytes are not the Trash's, so only the count is named.
      const dialog = screen.getByRole('dialog', { name: "Free This Clean's Items Now?" })
      expect(dialog).toHaveTextContent('The 2 items this clean moved to the Trash will be removed from the Trash for good.')
      expect(CleanerService.FreeClean).not.toHaveBeenCalled()

      vi.mocked(CleanerService.History).mockResolvedValue([
        session({ sessionId: '20250321-080000', kind: 'free', freeOf: '20250319-080000', files: 1, bytes: 1024 }),
        ...freeing.map((s) =>
          s.sessionId === '20250319-080000'
            ? { ...s, undoable: false, freeable: false, trashUntil: null, freed: true, freedBy: '20250321-080000', freedAt: '2025-03-21T08:00:00+02:00' }
            : s,
        ),
      ])
      await user.click(within(dialog).getByRole('button', { name: 'Free for Good' }))
      expect(CleanerService.FreeClean).toHaveBeenCalledExactlyOnceWith('20250319-080000')
      expect(await screen.findByRole('listitem', { name: '20250321-080000' })).toHaveTextContent('Freeing of the clean of Mar 14, 2025, 07:30')
      const freedCard = card('20250319-080000')
      expect(freedCard).toHaveTextContent('Freed on Mar 21, 2025, 06:00')
      expect(within(freedCard).queryByRole('button', { name: 'Undo' })).toBeNull()
      const outcome = within(freedCard).getByRole('region', { name: 'Freed from the Trash' })
      expect(outcome).toHaveTextContent('Removed 1 file (1.0 KB) from the Trash.')
      expect(outcome).toHaveTextContent('1 item was no longer in the Trash/home/u/.cache/b: not in the trash')
    })

    it('reloads a clean found undone or freed already, without an error', async () => {
      vi.mocked(CleanerService.History).mockResolvedValue(freeing)
      vi.mocked(CleanerService.FreeClean).mockRejectedValue(new BridgeError('undone already', 'alreadyDone'))
      const user = userEvent.setup()
      render(<HistoryView onBack={() => {}} />)
      await screen.findByRole('list', { name: 'Clean History' })
      vi.mocked(CleanerService.History).mockResolvedValue(
        freeing.map((s) => (s.sessionId === '20250318-080000' ? { ...s, undone: true, undoable: false, freeable: false } : s)),
      )
      await user.click(within(card('20250318-080000')).getByRole('button', { name: 'Free It Now' }))
      await user.click(screen.getByRole('button', { name: 'Free for Good' }))
      await vi.waitFor(() => expect(card('20250318-080000')).toHaveTextContent('Undone'))
      expect(within(card('20250318-080000')).queryByRole('button', { name: 'Free It Now' })).toBeNull()
      expect(screen.queryByRole('alert')).toBeNull()
      expect(screen.queryByText(/already emptied/)).toBeNull()
    })
  })

  it('says when the history cannot be read, and goes back', async () => {
    vi.mocked(CleanerService.History).mockRejectedValue(new Error('cannot list the clean sessions: HOME is not set'))
    const back = vi.fn()
    const user = userEvent.setup()
    render(<HistoryView onBack={back} />)
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The history could not be read: cannot list the clean sessions: HOME is not set',
    )
    await user.click(screen.getByRole('button', { name: 'Back' }))
    expect(back).toHaveBeenCalledOnce()
  })
})
