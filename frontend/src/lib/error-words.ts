import { errorKind, errorMessage } from './errors'
import type { TextKey } from './texts'

/** The causes the page words for the user; anything else is "unknown". */
export const causes = [
  'permission',
  'busy',
  'changedSinceScan',
  'goneSinceScan',
  'readOnly',
  'noTrash',
  'crossMount',
  'diskFull',
  'notFound',
  'cancelled',
  'timeout',
  'unreachable',
  'alreadyDone',
  'invalid',
  'badSettings',
  'unknown',
] as const

export type Cause = (typeof causes)[number]

// The reasons a scan gives for files the trash cannot take (trash/places.h).
const noTrashReasons = new Set(['systemMount', 'noTrashFolder', 'noBin', 'network'])

// What the services send, by where it comes from: a failure's code in a
// clean's summary ("permission", "crossMount"...), a reason of the files
// the trash cannot take, or the kind of a refused call ("notFound",
// "badSettings"...). A call's kind names fewer causes than a clean's code.
const known = new Set<string>(causes)

/**
 * The cause of a failure the services reported: its code when it has one
 * the page knows, else its kind, else "unknown". The system's own text is
 * never read for it.
 */
export function causeOf(failure: { code?: string | null; kind?: string | null }): Cause {
  for (const name of [failure.code, failure.kind]) {
    if (typeof name !== 'string' || name === '') continue
    if (noTrashReasons.has(name)) return 'noTrash'
    if (known.has(name)) return name as Cause
  }
  return 'unknown'
}

/** The text key of a cause's words. */
export function causeKey(cause: Cause): TextKey {
  return cause === 'crossMount' ? 'clean.complete.cause.crossMount' : `error.cause.${cause}`
}

/** A refused call or a thrown error as the page shows it: the user's words, and the system's text for "Details". */
export interface ErrorShown {
  cause: Cause
  raw: string
}

export function shownError(reason: unknown): ErrorShown {
  return { cause: causeOf({ kind: errorKind(reason) }), raw: errorMessage(reason) }
}
