import { describe, expect, it } from 'vitest'
import { displayPath, homeShortened } from './paths'

const home = '/home/ana'
const long = '/home/ana/.cache/some-application/with/many/nested/folders/and/more/of/them/cache-entry.bin'

describe('displayPath', () => {
  // path, home, max, shown
  it.each<[string, string, number, string]>([
    // The home written "~"; a name that only starts like the home stays as it is.
    ['/home/ana/.cache/x.bin', home, 64, '~/.cache/x.bin'],
    ['/home/ana', home, 64, '~'],
    ['/home/ana/', '/home/ana/', 64, '~/'],
    ['/home/anabel/x.bin', home, 64, '/home/anabel/x.bin'],
    ['/var/tmp/x.bin', home, 64, '/var/tmp/x.bin'],
    ['/home/ana/x.bin', '', 64, '/home/ana/x.bin'],
    // Windows: case-blind, either slash, the path's own spelling kept.
    ['c:\\Users\\Ana\\AppData\\x.tmp', 'C:\\Users\\ana', 64, '~\\AppData\\x.tmp'],
    ['C:\\Users\\Ana2\\x.tmp', 'C:\\Users\\Ana', 64, 'C:\\Users\\Ana2\\x.tmp'],
    // Long: the start and the file name, the middle left out.
    [long, home, 40, '~/.cache/some-applicati\u2026/cache-entry.bin'],
    [long, '', 40, '/home/ana/.cache/some-a\u2026/cache-entry.bin'],
    // A file name longer than the room: the path's start, and the name's end.
    [`/data/${'n'.repeat(80)}.iso`, home, 30, '/data/nnnnnnnnnnnnn\u2026nnnnnn.iso'],
    // Names whose bytes were no UTF-8 arrive with U+FFFD in their place;
    // characters past the BMP are never split.
    ['/home/ana/caf\uFFFD/\uFFFD\uFFFD.txt', home, 64, '~/caf\uFFFD/\uFFFD\uFFFD.txt'],
    [`/home/ana/${'\u{1F600}'.repeat(40)}/x\uFFFD.bin`, home, 20, `~/${'\u{1F600}'.repeat(10)}\u2026/x\uFFFD.bin`],
  ])('%s (home %s, %d) shows %s', (path, h, max, shown) => {
    const out = displayPath(path, h, max)
    expect(out).toBe(shown)
    expect(Array.from(out).length).toBeLessThanOrEqual(max)
  })

  it('leaves a path outside the home as it is', () => {
    expect(homeShortened('/etc/hosts', home)).toBe('/etc/hosts')
  })
})
