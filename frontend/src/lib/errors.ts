/**
 * A call the C++ side refused. kind is the error's kind as the bridge names
 * it ("unreachable", "notFound"...), or null when it gave none.
 */
export class BridgeError extends Error {
  readonly kind: string | null

  constructor(message: string, kind: string | null = null) {
    super(message)
    this.name = 'BridgeError'
    this.kind = kind
  }
}

/** The text to show for a rejected call. */
export function errorMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason)
}

/** The kind of a rejected call's error; null when it has none. */
export function errorKind(reason: unknown): string | null {
  return reason instanceof BridgeError ? reason.kind : null
}

/** The update server gave no usable answer: the program is offline, no update failed. */
export function isUnreachable(reason: unknown): boolean {
  return errorKind(reason) === 'unreachable'
}
