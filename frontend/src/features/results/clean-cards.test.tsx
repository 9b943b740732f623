// @vitest-environment jsdom
import { render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { CleanResult } from '@/lib/types'
import { CleanResultCard } from './clean-cards'

vi.mock('@/lib/bridge', () => ({ CleanerService: { OpenTrash: vi.fn(async () => null) } }))

const base: CleanResult = {
  filesRemoved: 12345, bytesFreed: 3 * 1024 * 1024, bytesReclaimed: 1024 * 1024, errors: 0, skipped: 0,
  duration: 2.25, cancelled: false, sessionId: 'x', errorSamples: null,
}

describe('CleanResultCard', () => {
  it.each<[string, Partial<CleanResult>, { title: string; trash: string | null; errors: boolean }]>([
    ['trash share and no errors', {}, { title: 'All Clean!', trash: '2.0 MB is now in the Trash.', errors: false }],
    ['everything deleted outright', { bytesReclaimed: 3 * 1024 * 1024 }, { title: 'All Clean!', trash: null, errors: false }],
    ['stopped with errors', { cancelled: true, errors: 2 }, { title: 'Cleanup Stopped', trash: '2.0 MB', errors: true }],
    ['nothing removed', { filesRemoved: 0, bytesFreed: 0, bytesReclaimed: 0 }, { title: 'All Clean!', trash: null, errors: false }],
  ])('%s', (_, change, want) => {
    const result = { ...base, ...change }
    render(<CleanResultCard result={result} onDone={() => {}} />)
    expect(screen.getByRole('heading', { name: want.title })).toBeInTheDocument()
    expect(
      screen.getByText(
        `Cleaned up ${result.bytesFreed ? '3.0 MB' : '0 B'} across ${result.filesRemoved ? '12,345' : '0'} files in 2.3s.`,
      ),
    ).toBeInTheDocument()
    if (want.trash) expect(screen.getByText(new RegExp(want.trash))).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Open Trash' }) !== null).toBe(want.trash !== null)
    expect(screen.queryByText("2 files couldn't be removed (in use or protected).") !== null).toBe(want.errors)
  })

  it('says when the clean log is incomplete', () => {
    render(<CleanResultCard result={{ ...base, logError: 'no space left on device' }} onDone={() => {}} />)
    expect(screen.getByRole('alert')).toHaveTextContent(
      "The clean's log could not be written in full: no space left on device",
    )
  })
})
