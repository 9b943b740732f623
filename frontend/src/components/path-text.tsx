import { useState } from 'react'
import { cn } from '@/lib/cn'
import { displayPath, useHome } from '@/lib/paths'

interface PathTextProps {
  path: string
  id?: string
  /** The most characters shown while the path is not focused. */
  max?: number
  className?: string
}

/**
 * A path as the page shows it: the home written "~" and, when long, its
 * middle left out (its start and file name kept). The whole path is its
 * title on hover and is shown in place while it has the focus; assistive
 * technology reads the whole path.
 */
export function PathText({ path, id, max, className }: PathTextProps) {
  const home = useHome()
  const [focused, setFocused] = useState(false)
  const shown = displayPath(path, home, max)
  const base = cn('min-w-0 rounded-sm font-mono break-all outline-none focus-visible:ring-[3px] focus-visible:ring-ring', className)
  if (shown === path)
    return (
      <span id={id} tabIndex={0} title={path} className={base}>
        {path}
      </span>
    )
  return (
    <span
      id={id}
      tabIndex={0}
      title={path}
      className={base}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
    >
      <span aria-hidden="true">{focused ? path : shown}</span>
      <span className="sr-only">{path}</span>
    </span>
  )
}
