// The last clean as the home tells it: which of the history's sessions it
// is, and in which state its files are now.
import type { TextKey } from '@/lib/texts'
import type { SessionSummary } from '@/lib/types'

/** The newest clean of a history (newest first); undos and freeings are not cleans. */
export function lastCleanOf(history: readonly SessionSummary[]): SessionSummary | null {
  return history.find((s) => s.kind === 'clean') ?? null
}

/**
 * The state of a clean's files: put back, freed (when, if known), in the
 * trash (until when, if known), deleted for good, or nothing removed. `when`
 * is the time to put in the text, empty when the text takes none.
 */
export function lastCleanState(s: SessionSummary): { key: TextKey; when: string } {
  if (s.undone) return { key: 'home.lastClean.undone', when: '' }
  if (s.freed === true) return s.freedAt ? { key: 'home.lastClean.freedAt', when: s.freedAt } : { key: 'home.lastClean.freed', when: '' }
  if (s.trashed > 0 && (s.undoable || s.freeable === true))
    return s.trashUntil
      ? { key: 'home.lastClean.inTrashUntil', when: s.trashUntil }
      : { key: 'home.lastClean.inTrash', when: '' }
  if (s.files > 0) return { key: 'home.lastClean.deleted', when: '' }
  return { key: 'home.lastClean.nothing', when: '' }
}
