import { useEffect, type RefObject } from 'react'

/**
 * Marks where a screen's focus lands when the control that held it goes
 * away (a button that started a scan, a dialog that started a clean). A
 * screen without one lands on its first h1 or h2.
 */
export const landing = { 'data-landing': '' } as const

/** A ring for a heading or text that takes focus only from the page, never from Tab. */
export const landingRing = 'rounded-md outline-none focus-visible:ring-[3px] focus-visible:ring-ring'

function landingOf(root: HTMLElement): HTMLElement | null {
  const target = root.querySelector<HTMLElement>('[data-landing]') ?? root.querySelector<HTMLElement>('h1, h2')
  if (target && !target.hasAttribute('tabindex') && target.tabIndex < 0) target.tabIndex = -1
  return target
}

/**
 * Keeps keyboard focus on the page when the page itself removes the focused
 * element: once that element is gone and focus has fallen back to the body,
 * it moves to the landing of the screen shown in `screen`. Focus the user
 * moved away on purpose, or that a dialog hands back to its opener, is left
 * where it is.
 */
export function useFocusLanding(screen: RefObject<HTMLElement | null>) {
  useEffect(() => {
    let last: Element | null = document.activeElement
    const onFocusIn = (e: FocusEvent) => {
      last = e.target instanceof Element ? e.target : null
    }
    const check = () => {
      const active = document.activeElement
      if (active !== null && active !== document.body) return
      if (last === null || last.isConnected) return
      const root = screen.current
      const target = root ? landingOf(root) : null
      if (!target) return
      last = null
      target.focus({ preventScroll: false })
    }
    const observer = new MutationObserver(check)
    observer.observe(document.body, { childList: true, subtree: true })
    document.addEventListener('focusin', onFocusIn)
    return () => {
      observer.disconnect()
      document.removeEventListener('focusin', onFocusIn)
    }
  }, [screen])
}
