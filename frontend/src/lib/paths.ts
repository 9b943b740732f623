import { useEffect, useState } from 'react'
import { ScannerService } from './bridge'

/** Whether a path is written in the Windows style ("C:\\x", "\\\\server\\share"). */
function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]|^\\\\/.test(path)
}

/**
 * The path with the home folder written "~" ("~/.cache/x" for
 * "/home/ana/.cache/x"); as it is when it lies outside the home or the home
 * is not known. Windows paths compare case-blind, either slash.
 */
export function homeShortened(path: string, home: string): string {
  if (!home) return path
  const windows = isWindowsPath(home)
  const norm = (p: string) => (windows ? p.replace(/\\/g, '/').toLowerCase() : p)
  const h = norm(home).replace(/\/+$/, '')
  if (h === '') return path
  const p = norm(path)
  if (p === h) return '~'
  if (!p.startsWith(`${h}/`)) return path
  return `~${path.slice(h.length)}`
}

/** The ellipsis that stands for the middle of a path cut short. */
export const pathEllipsis = '\u2026'

/**
 * A path shown in at most max characters (whole code points, so a name
 * that came with its undecodable bytes replaced, or with characters past
 * the BMP, is never split inside one): the home written "~", then, when it
 * is still longer, its start and its file name with an ellipsis between.
 * A file name longer than the room keeps its own start and end.
 */
export function displayPath(path: string, home = '', max = 64): string {
  const short = homeShortened(path, home)
  const chars = Array.from(short)
  if (chars.length <= max) return short
  const cut = Math.max(short.lastIndexOf('/'), short.lastIndexOf('\\'))
  const tail = Array.from(cut >= 0 ? short.slice(cut) : short)
  // The start keeps at least a few characters of the path's top.
  const minHead = Math.min(8, Math.floor(max / 3))
  if (tail.length + 1 + minHead <= max) {
    const head = chars.slice(0, max - 1 - tail.length)
    return `${head.join('')}${pathEllipsis}${tail.join('')}`
  }
  // The name alone is too long: the path's start, the name's start and its end (its extension).
  const end = Math.max(1, Math.floor((max - 1 - minHead) / 2))
  const head = chars.slice(0, max - 1 - end)
  return `${head.join('')}${pathEllipsis}${chars.slice(chars.length - end).join('')}`
}

let homeAsked: Promise<string> | null = null

/** The user's home folder as the services name it; '' until known, or when it cannot be. */
export function useHome(): string {
  const [home, setHome] = useState('')
  useEffect(() => {
    let live = true
    // Asked once for the page; a service without the call gives ''.
    homeAsked ??= Promise.resolve()
      .then(() => ScannerService.HomeFolder())
      .then((h) => (typeof h === 'string' ? h : ''))
      .catch(() => '')
    void homeAsked.then((h) => {
      if (live) setHome(h)
    })
    return () => {
      live = false
    }
  }, [])
  return home
}

/** Forgets the home asked for (tests). */
export function forgetHome(): void {
  homeAsked = null
}
