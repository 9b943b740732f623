// @vitest-environment jsdom
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { CleanerService } from '@/lib/bridge'
import { BridgeError } from '@/lib/errors'
import type { Locale } from '@/lib/i18n'
import { LocaleProvider } from '@/lib/locale'
import type { CleanProgress, CleanResult, FreeResult } from '@/lib/types'
import { CleanProgressCard, CleanResultCard } from './clean-cards'

vi.mock('@/lib/bridge', () => ({
  CleanerService: { OpenTrash: vi.fn(async () => null), UndoClean: vi.fn(), FreeClean: vi.fn(), LastClean: vi.fn() },
}))

const MB = 1024 * 1024
// 12,000 files (2 MB) went to the trash, 345 (1 MB) were deleted for good.
const base: CleanResult = {
  filesRemoved: 12345, bytesFreed: 3 * MB, bytesReclaimed: MB, filesDeleted: 345, errors: 0, skipped: 0,
  duration: 2.25, cancelled: false, sessionId: 'x', errorSamples: null,
}

const noFallback = /files couldn't be removed\. The session log names each one/

describe('CleanResultCard', () => {
  it.each<[string, Partial<CleanResult>, { title: string; trashed: string | null; deleted: string | null; partial: string | null }]>([
    ['trash and deleted shares, no errors', {}, {
      title: 'All Clean!',
      trashed: 'Moved to the Trash: 12,000 files (2.0 MB).',
      deleted: 'Deleted for good: 345 files (1.0 MB) — that space is free now.',
      partial: null,
    }],
    ['everything deleted outright', { bytesReclaimed: 3 * MB, filesDeleted: 12345 }, {
      title: 'All Clean!', trashed: null, deleted: 'Deleted for good: 12,345 files (3.0 MB) — that space is free now.', partial: null,
    }],
    ['everything to the trash', { bytesReclaimed: 0, filesDeleted: undefined }, {
      title: 'All Clean!', trashed: 'Moved to the Trash: 12,345 files (3.0 MB).', deleted: null, partial: null,
    }],
    ['stopped with errors and no causes sent', { cancelled: true, errors: 2 }, {
      title: 'Cleanup Stopped',
      trashed: 'Moved to the Trash: 12,000 files (2.0 MB).',
      deleted: 'Deleted for good: 345 files (1.0 MB) — that space is free now.',
      partial: '12,345 of 12,347 files removed; 2 could not be removed.',
    }],
    ['nothing removed', { filesRemoved: 0, bytesFreed: 0, bytesReclaimed: 0, filesDeleted: undefined }, {
      title: 'All Clean!', trashed: null, deleted: null, partial: null,
    }],
  ])('%s', (_, change, want) => {
    const result = { ...base, ...change }
    render(<CleanResultCard result={result} onDone={() => {}} />)
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent(want.title)
    expect(
      screen.getByText(
        `Cleaned up ${result.bytesFreed ? '3.0 MB' : '0 B'} across ${result.filesRemoved ? '12,345' : '0'} files in 2.3s.`,
      ),
    ).toBeInTheDocument()
    const text = (s: string | null, pattern: RegExp) =>
      s ? expect(screen.getByText(s)).toBeInTheDocument() : expect(screen.queryByText(pattern)).toBeNull()
    text(want.trashed, /^Moved to the Trash/)
    text(want.deleted, /^Deleted for good/)
    text(want.partial, /could not be removed/)
    expect(screen.queryByText(/is now in the Trash/) !== null).toBe(want.trashed !== null)
    expect(screen.queryByRole('button', { name: 'Open Trash' }) !== null).toBe(want.trashed !== null)
    // Only what went to the trash can be undone.
    expect(screen.queryByRole('button', { name: 'Undo' }) !== null).toBe(want.trashed !== null)
    expect(screen.queryByText(noFallback) !== null).toBe(want.partial !== null)
    expect(screen.queryByText(/in use or protected/)).toBeNull()
    expect(screen.queryByRole('region', { name: 'Why files stayed' })).toBeNull()
  })

  it('never opens a clean with errors as a success, and names each cause with its first paths', () => {
    const denied = Array.from({ length: 100 }, (_, i) => `/home/u/.cache/app/p${i}`)
    const result: CleanResult = {
      ...base,
      errors: 108,
      failures: [
        { reason: 'permission denied', files: 107, paths: denied, code: 'permission' },
        { reason: 'read-only file system', files: 1, paths: ['/mnt/ro/a'], code: 'readOnly' },
      ],
    }
    render(<CleanResultCard result={result} onDone={() => {}} />)
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Cleaned with Problems')
    expect(screen.queryByText('All Clean!')).toBeNull()
    expect(screen.getByText('12,345 of 12,453 files removed; 108 could not be removed.')).toBeInTheDocument()
    expect(screen.queryByText(noFallback)).toBeNull()

    const causes = screen.getByRole('region', { name: 'Why files stayed' })
    const lists = within(causes).getAllByRole('list').map((ul) => within(ul).getAllByRole('listitem').map((li) => li.textContent))
    expect(lists).toEqual([[...denied.slice(0, 5), 'and 102 more'], ['/mnt/ro/a']])
    // Each cause in the user's words; the system's own only under Details.
    expect(within(causes).getByText("Tidyhawk isn't allowed to change this file or folder: 107 files")).toBeVisible()
    expect(within(causes).getByText('The drive is read-only, so nothing on it can be removed: 1 file')).toBeVisible()
    expect(within(causes).getAllByText('Details')).toHaveLength(2)
    expect(within(causes).getByText('permission denied')).not.toBeVisible()
    expect(within(causes).getByText('read-only file system')).not.toBeVisible()
    expect(within(causes).getByText('Every file that stayed is listed in the session log (x).')).toBeInTheDocument()
  })

  it('opens a clean whose files changed since the scan with the problems headline, though nothing failed', () => {
    const result: CleanResult = {
      ...base,
      skipped: 1,
      failures: [{ reason: 'gone since the scan', files: 1, paths: ['/home/u/.cache/gone.bin'] }],
    }
    render(<CleanResultCard result={result} onDone={() => {}} />)
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Cleaned with Problems')
    const causes = screen.getByRole('region', { name: 'Why files stayed' })
    expect(within(causes).getByText('/home/u/.cache/gone.bin')).toBeInTheDocument()
  })

  // A cause the service names by code reads in the page's language; the
  // service's English words (and never the system's) stand only for causes
  // without a code the page knows.
  it.each<[Locale, string, string, string, string]>([
    ['en', 'Why files stayed', 'The Trash chosen for them lies on another mount (the disk changed after the scan): 43 files', 'Another program is using the file. Close it and try again: 1 file', 'Something went wrong. The details say what the system reported: 1 file'],
    ['ro', 'De ce au ramas fisiere', 'Cosul ales pentru ele se afla pe alt punct de montare (discul s-a schimbat dupa scanare): 43 de fisiere', 'Alt program foloseste fisierul. Inchide-l si incearca din nou: 1 fisier', 'Ceva nu a mers. Detaliile arata ce a raportat sistemul: 1 fisier'],
  ])('%s: a coded cause in the page language', (locale, title, crossMount, busy, unknown) => {
    const result: CleanResult = {
      ...base,
      errors: 45,
      failures: [
        { reason: 'the item and its trash lie on two different mounts', files: 43, paths: ['/home/u/dl/a'], code: 'crossMount' },
        { reason: 'text file busy', files: 1, paths: ['/home/u/dl/b'], code: 'busy' },
        { reason: 'a cause of a later service', files: 1, paths: ['/home/u/dl/c'], code: 'notKnownHere' },
      ],
    }
    render(
      <LocaleProvider locale={locale}>
        <CleanResultCard result={result} onDone={() => {}} />
      </LocaleProvider>,
    )
    const causes = screen.getByRole('region', { name: title })
    expect(within(causes).getByText(crossMount)).toBeVisible()
    expect(within(causes).getByText(busy)).toBeVisible()
    // A code the page does not know reads as an unknown cause; the service's words wait under Details.
    expect(within(causes).getByText(unknown)).toBeVisible()
    for (const raw of ['the item and its trash lie on two different mounts', 'text file busy', 'a cause of a later service'])
      expect(within(causes).getByText(raw)).not.toBeVisible()
  })

  // One file each way: every count on the summary in its singular form, with
  // the page language's digit grouping for the large ones.
  it.each<[Locale, string[]]>([
    ['en', [
      'Cleaned up 3.0 MB across 1 file in 2.3s.',
      '1 of 2 files removed; 1 could not be removed.',
      'Moved to the Trash: 1 file (3.0 MB).',
      "1 file couldn't be removed. The session log names it with its cause.",
    ]],
    ['ro', [
      'S-au curatat 3,0 MB din 1 fisier in 2,3s.',
      '1 din 2 fisiere sterse; nesterse: 1.',
      'Mutat in Cos: 1 fisier (3,0 MB).',
      '1 fisier nu a putut fi sters. Jurnalul sesiunii il numeste cu motivul.',
    ]],
  ])('%s: a clean of one file reads in the singular', (locale, want) => {
    render(
      <LocaleProvider locale={locale}>
        <CleanResultCard
          result={{ ...base, filesRemoved: 1, filesDeleted: 0, bytesReclaimed: 0, bytesFreed: 3 * MB, errors: 1 }}
          onDone={() => {}}
        />
      </LocaleProvider>,
    )
    for (const text of want) expect(screen.getByText(text)).toBeInTheDocument()
  })

  it('groups the digits of the summary as the page language does', () => {
    render(
      <LocaleProvider locale="ro">
        <CleanResultCard result={{ ...base, filesDeleted: 0, bytesReclaimed: 0 }} onDone={() => {}} />
      </LocaleProvider>,
    )
    expect(screen.getByText('S-au curatat 3,0 MB din 12.345 de fisiere in 2,3s.')).toBeInTheDocument()
    expect(screen.getByText('Mutate in Cos: 12.345 de fisiere (3,0 MB).')).toBeInTheDocument()
  })

  it('says when the clean log is incomplete', () => {
    render(<CleanResultCard result={{ ...base, logError: 'no space left on device' }} onDone={() => {}} />)
    expect(screen.getByRole('alert')).toHaveTextContent(
      "The clean's log could not be written in full: no space left on device",
    )
  })

  it('shows free space before and after on each drive the clean touched, and nothing for older services', () => {
    const { unmount } = render(
      <CleanResultCard
        result={{
          ...base,
          drives: [
            { drive: '/', freeBefore: 100 * MB, freeAfter: 101 * MB },
            { drive: 'C:\\', freeBefore: 0, freeAfter: 512 },
          ],
        }}
        onDone={() => {}}
      />,
    )
    const rows = within(screen.getByRole('table', { name: 'Free space' })).getAllByRole('row')
    expect(rows.map((tr) => tr.textContent)).toEqual(['DriveBeforeAfter', '/100.0 MB101.0 MB', 'C:\\0 B512 B'])
    unmount()
    render(<CleanResultCard result={base} onDone={() => {}} />)
    expect(screen.queryByRole('table')).toBeNull()
  })

  it('undoes the clean from its summary and shows what came back', async () => {
    vi.mocked(CleanerService.UndoClean).mockResolvedValueOnce({
      restored: 3, filesRestored: 1, bytesRestored: 2 * MB, taken: [],
      gone: [{ path: '/home/u/.cache/gone', reason: 'not in the trash' }], failed: [],
      undoneSessionId: 'x', sessionId: 'y',
    })
    const onHistory = vi.fn()
    const user = userEvent.setup()
    render(<CleanResultCard result={base} onDone={() => {}} onHistory={onHistory} />)
    await user.click(screen.getByRole('button', { name: 'Undo' }))
    expect(CleanerService.UndoClean).toHaveBeenCalledExactlyOnceWith('x')
    const outcome = await screen.findByRole('region', { name: 'Undo' })
    expect(outcome).toHaveTextContent('Restored 1 file (2.0 MB).')
    expect(outcome).toHaveTextContent('1 item was already emptied from the Trash/home/u/.cache/gone')
    expect(outcome).not.toHaveTextContent('kept in the Trash')
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull()
    await user.click(screen.getByRole('button', { name: 'History' }))
    expect(onHistory).toHaveBeenCalledOnce()
  })

  it('offers no second undo: a clean undone since says so, and so does one the service finds undone', async () => {
    const { unmount } = render(<CleanResultCard result={{ ...base, undoneBy: 'y' }} onDone={() => {}} />)
    expect(screen.getByText("Undone: this clean's files were put back.")).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull()
    unmount()

    vi.mocked(CleanerService.UndoClean).mockRejectedValueOnce(
      new BridgeError('the clean x was undone already (session y)', 'alreadyDone'),
    )
    const user = userEvent.setup()
    render(<CleanResultCard result={base} onDone={() => {}} />)
    await user.click(screen.getByRole('button', { name: 'Undo' }))
    expect(await screen.findByText("Undone: this clean's files were put back.")).toBeInTheDocument()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByText(/already emptied/)).toBeNull()
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull()
  })

  it('says when the undo fails and offers it again', async () => {
    vi.mocked(CleanerService.UndoClean).mockRejectedValueOnce(new Error('a clean is already running'))
    const user = userEvent.setup()
    render(<CleanResultCard result={base} onDone={() => {}} />)
    expect(screen.queryByRole('button', { name: 'History' })).toBeNull()
    await user.click(screen.getByRole('button', { name: 'Undo' }))
    expect(await screen.findByRole('alert')).toHaveTextContent('The undo failed: a clean is already running')
    expect(screen.getByRole('button', { name: 'Undo' })).toBeEnabled()
  })
})

// The summary as the page holds it: what the card reports back replaces it.
function HeldSummary({ initial }: { initial: CleanResult }) {
  const [result, setResult] = useState(initial)
  return <CleanResultCard result={result} onDone={() => {}} onChanged={setResult} />
}

describe('CleanResultCard and the Trash', () => {
  const until = '2025-03-21T09:30:15+02:00'
  const freedAt = '2025-03-15T10:00:00+02:00'
  const drive = { drive: '/', freeBefore: 100 * MB, freeAfter: 101 * MB }

  it.each<[string, Partial<CleanResult>, string, string[]]>([
    ['waiting in the Trash', { trashUntil: until }, 'In the Trash until Mar 21, 2025, 07:30', ['Undo', 'Free It Now']],
    ['kept until emptied', {}, 'In the Trash until you empty it: Tidyhawk does not free it on its own.', ['Undo', 'Free It Now']],
    ['freed', { freedBy: 'f', freedAt }, "Freed on Mar 15, 2025, 08:00: this clean's items were removed from the Trash for good.", []],
    ['undone', { undoneBy: 'u' }, "Undone: this clean's files were put back.", []],
  ])('%s: says where its items stand and offers only what can still be done', (_, change, note, buttons) => {
    render(<CleanResultCard result={{ ...base, ...change }} onDone={() => {}} />)
    expect(screen.getByText(note)).toBeInTheDocument()
    const offered = ['Undo', 'Free It Now'].filter((name) => screen.queryByRole('button', { name }))
    expect(offered).toEqual(buttons)
    expect(screen.queryByText(/is now in the Trash/) !== null).toBe(change.freedBy === undefined)
  })

  it('frees only after a confirmation that names how much and that it cannot be undone, then shows the space it gave back', async () => {
    const freed: FreeResult = {
      freed: 3, filesFreed: 12000, bytesFreed: 2 * MB, gone: [], failed: [], freedSessionId: 'x', sessionId: 'f',
      incomplete: false, drives: [{ drive: '/', freeBefore: 101 * MB, freeAfter: 103 * MB }],
    }
    vi.mocked(CleanerService.FreeClean).mockResolvedValueOnce(freed)
    // The services' summary after it says when.
    vi.mocked(CleanerService.LastClean).mockResolvedValueOnce({
      ...base, freedBy: 'f', freedAt, drives: [{ ...drive, freeAfter: 103 * MB }],
    })
    const user = userEvent.setup()
    render(<HeldSummary initial={{ ...base, trashUntil: until, drives: [drive] }} />)
    const after = () => within(screen.getByRole('table', { name: 'Free space' })).getAllByRole('row')[1]?.textContent
    expect(after()).toBe('/100.0 MB101.0 MB')

    await user.click(screen.getByRole('button', { name: 'Free It Now' }))
    let dialog = screen.getByRole('dialog', { name: "Free This Clean's Items Now?" })
    expect(dialog).toHaveTextContent('The 12,000 items (2.0 MB) this clean moved to the Trash will be removed from the Trash for good.')
    expect(dialog).toHaveTextContent('This cannot be undone')
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(CleanerService.FreeClean).not.toHaveBeenCalled()

    await user.click(screen.getByRole('button', { name: 'Free It Now' }))
    dialog = screen.getByRole('dialog', { name: "Free This Clean's Items Now?" })
    await user.click(within(dialog).getByRole('button', { name: 'Free for Good' }))
    expect(CleanerService.FreeClean).toHaveBeenCalledExactlyOnceWith('x')
    expect(await screen.findByRole('region', { name: 'Freed from the Trash' })).toHaveTextContent(
      'Removed 12,000 files (2.0 MB) from the Trash.',
    )
    expect(await screen.findByText(/^Freed on Mar 15, 2025, 08:00/)).toBeInTheDocument()
    expect(after()).toBe('/100.0 MB103.0 MB')
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull()
    expect(screen.queryByText(/In the Trash until/)).toBeNull()
    expect(screen.queryByText(/is now in the Trash/)).toBeNull()
  })

  // Undone or freed meanwhile: the services refuse, and the summary shows
  // which it was, never a list of items "already emptied".
  it.each<[string, 'Undo' | 'Free It Now', Partial<CleanResult>, RegExp, RegExp]>([
    ['freeing one undone since', 'Free It Now', { undoneBy: 'u' }, /^Undone: this clean's files were put back\.$/, /^Freed/],
    ['freeing one freed since', 'Free It Now', { freedBy: 'f', freedAt }, /^Freed on Mar 15, 2025, 08:00/, /^Undone/],
    ['undoing one freed since', 'Undo', { freedBy: 'f', freedAt }, /^Freed on Mar 15, 2025, 08:00/, /^Undone/],
  ])('%s', async (_, button, now, shown, absent) => {
    const refusal = new BridgeError('the clean x was undone or freed already', 'alreadyDone')
    vi.mocked(button === 'Undo' ? CleanerService.UndoClean : CleanerService.FreeClean).mockRejectedValueOnce(refusal)
    vi.mocked(CleanerService.LastClean).mockResolvedValueOnce({ ...base, ...now })
    const user = userEvent.setup()
    render(<HeldSummary initial={{ ...base, trashUntil: until }} />)
    await user.click(screen.getByRole('button', { name: button }))
    if (button === 'Free It Now') await user.click(screen.getByRole('button', { name: 'Free for Good' }))
    expect(await screen.findByText(shown)).toBeInTheDocument()
    expect(screen.queryByText(absent)).toBeNull()
    expect(screen.queryByText(/already emptied/)).toBeNull()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'Free It Now' })).toBeNull()
  })

  it('says when freeing fails and offers it again', async () => {
    vi.mocked(CleanerService.FreeClean).mockRejectedValueOnce(new BridgeError('a clean is already running'))
    const user = userEvent.setup()
    render(<HeldSummary initial={base} />)
    await user.click(screen.getByRole('button', { name: 'Free It Now' }))
    await user.click(screen.getByRole('button', { name: 'Free for Good' }))
    expect(await screen.findByRole('alert')).toHaveTextContent('Freeing failed: a clean is already running')
    expect(screen.getByRole('button', { name: 'Free It Now' })).toBeEnabled()
    expect(screen.getByRole('button', { name: 'Undo' })).toBeEnabled()
  })
})

describe('CleanProgressCard', () => {
  it.each<[Locale, number, number, string]>([
    ['en', 4677, 15450, '4,677 / 15,450 files'],
    ['ro', 4677, 15450, '4.677 / 15.450 de fisiere'],
    ['ro', 2, 3, '2 / 3 fisiere'],
    ['en', 1, 1, '1 / 1 file'],
  ])('%s: %i of %i reads %s', (locale, done, total, want) => {
    const progress: CleanProgress = {
      currentPath: '/fixture/a', currentRule: 'system_temp', filesTotal: total, filesDone: done, bytesCleaned: 0, percent: 0,
    }
    render(
      <LocaleProvider locale={locale}>
        <CleanProgressCard progress={progress} onCancel={() => {}} />
      </LocaleProvider>,
    )
    expect(screen.getByText(want)).toBeInTheDocument()
  })
})
