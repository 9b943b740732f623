// The screens the user opens over the main one (history, settings) are
// entries of the browser's history: Back and Forward move between them, and
// the address names the one shown ("#history"), so a reload keeps it.
import { useCallback, useEffect, useState } from 'react'
import type { Overlay } from './screen'

type Win = Pick<Window, 'location' | 'history' | 'addEventListener' | 'removeEventListener'>

/** The screen the address names: "#history", "#settings" or "#space"; null for anything else. */
export function overlayInAddress(win: Pick<Window, 'location'> = window): Overlay | null {
  const hash = win.location.hash
  return hash === '#history' ? 'history' : hash === '#settings' ? 'settings' : hash === '#space' ? 'space' : null
}

/** The address for a screen: the page's own with its fragment, or without one for the main screen. */
export function addressOf(win: Pick<Window, 'location'>, overlay: Overlay | null): string {
  const { pathname, search } = win.location
  return pathname + search + (overlay ? `#${overlay}` : '')
}

export interface Navigation {
  overlay: Overlay | null
  /** Opens a screen as a new history entry (the same one again adds none). */
  go: (overlay: Overlay | null) => void
}

/**
 * The open screen, kept with the browser's history. `start` is the screen the
 * program asked for at start, if any: it takes the place of the address's.
 */
export function useNavigation(start: Overlay | null, win: Win = window): Navigation {
  const [overlay, setOverlay] = useState<Overlay | null>(() => start ?? overlayInAddress(win))
  useEffect(() => {
    // The address says what is shown, from the first moment on.
    if (overlayInAddress(win) !== overlay) replace(win, overlay)
    const onPop = () => setOverlay(overlayInAddress(win))
    win.addEventListener('popstate', onPop)
    return () => win.removeEventListener('popstate', onPop)
    // Once: later changes write the address themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [win])
  const go = useCallback(
    (next: Overlay | null) => {
      setOverlay((now) => {
        if (now !== next) {
          try {
            win.history.pushState({ overlay: next }, '', addressOf(win, next))
          } catch {
            // An address the page may not rewrite: the screen still changes.
          }
        }
        return next
      })
    },
    [win],
  )
  return { overlay, go }
}

function replace(win: Win, overlay: Overlay | null) {
  try {
    win.history.replaceState({ overlay }, '', addressOf(win, overlay))
  } catch {
    // As above.
  }
}
