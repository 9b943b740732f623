import { describe, expect, it } from 'vitest'
import type { UsagePathReport } from '@/lib/types'
import { back, baseName, drill, itemsOf, jump, ReportCache, type Trail } from './space-state'
import { layoutTreemap } from './treemap'

describe('layoutTreemap', () => {
  it('gives each sized item one rectangle inside the box, with areas in proportion', () => {
    const items = [
      { id: 'a', size: 600 },
      { id: 'b', size: 300 },
      { id: 'c', size: 100 },
      { id: 'none', size: 0 },
    ]
    const cells = layoutTreemap(items, (i) => i.size, 200, 100, 0)
    expect(cells.map((c) => c.item.id).sort()).toEqual(['a', 'b', 'c'])
    for (const c of cells) {
      expect(c.x).toBeGreaterThanOrEqual(0)
      expect(c.y).toBeGreaterThanOrEqual(0)
      expect(c.x + c.width).toBeLessThanOrEqual(200)
      expect(c.y + c.height).toBeLessThanOrEqual(100)
    }
    const area = (id: string) => {
      const c = cells.find((x) => x.item.id === id)!
      return c.width * c.height
    }
    // Rounded to whole pixels: within a few per cent of 60/30/10 of 20,000.
    expect(area('a') / 20000).toBeCloseTo(0.6, 1)
    expect(area('b') / 20000).toBeCloseTo(0.3, 1)
    expect(area('c') / 20000).toBeCloseTo(0.1, 1)
  })

  it('lays out nothing for no items, nothing sized or an empty box', () => {
    expect(layoutTreemap([], () => 1, 100, 100)).toEqual([])
    expect(layoutTreemap([{ size: 0 }], (i) => i.size, 100, 100)).toEqual([])
    expect(layoutTreemap([{ size: 5 }], (i) => i.size, 0, 100)).toEqual([])
  })
})

describe('the way through the folders', () => {
  it('drills, goes back and jumps to a breadcrumb', () => {
    let trail: Trail = ['/h']
    trail = drill(trail, '/h/a')
    trail = drill(trail, '/h/a/b')
    expect(trail).toEqual(['/h', '/h/a', '/h/a/b'])
    // The same folder again adds nothing.
    expect(drill(trail, '/h/a/b')).toBe(trail)
    expect(back(trail)).toEqual(['/h', '/h/a'])
    expect(back(['/h'])).toEqual(['/h'])
    expect(jump(trail, 0)).toEqual(['/h'])
    // The folder shown, or one past the trail: unchanged.
    expect(jump(trail, 2)).toBe(trail)
    expect(jump(trail, 7)).toBe(trail)
    expect(baseName('/h/a/b')).toBe('b')
    expect(baseName('C:\\Users\\x\\')).toBe('x')
    expect(baseName('/')).toBe('/')
  })

  const report = (path: string, size: number, children: [string, number][] = []): UsagePathReport => ({
    path,
    sizeOnDisk: size,
    apparentSize: size,
    files: 0,
    folders: children.length,
    children: children.map(([p, s]) => ({ path: p, sizeOnDisk: s, apparentSize: s, files: 0, folders: 0, children: [] })),
    largestFiles: [
      { path: `${path}/big.iso`, sizeOnDisk: 30, apparentSize: 30, modified: 0, kind: 'archives' },
      { path: `${path}/deep/x.mp4`, sizeOnDisk: 20, apparentSize: 20, modified: 0, kind: 'video' },
    ],
    largestOldFiles: [{ path: `${path}/big.iso`, sizeOnDisk: 30, apparentSize: 30, modified: 0, kind: 'archives' }],
    kinds: [],
    unreadable: [],
    otherMounts: [],
  })

  it("maps a folder's subfolders, its own listed files once, and the rest", () => {
    const items = itemsOf(report('/h', 100, [['/h/deep', 50]]), 'rest')
    expect(items.map((i) => [i.type, i.name, i.size])).toEqual([
      ['folder', 'deep', 50],
      ['file', 'big.iso', 30],
      ['rest', 'rest', 20],
    ])
  })

  it('keeps what was fetched, and forgets a changed folder with those above it', () => {
    const cache = new ReportCache()
    for (const r of [report('/h', 1), report('/h/a', 1), report('/h/a/b', 1), report('/h/c', 1)]) cache.put(r)
    expect(cache.get('/h/a')?.path).toBe('/h/a')
    cache.forgetAround('/h/a/file.bin')
    expect(cache.get('/h')).toBeUndefined()
    expect(cache.get('/h/a')).toBeUndefined()
    expect(cache.get('/h/a/b')?.path).toBe('/h/a/b')
    expect(cache.get('/h/c')?.path).toBe('/h/c')
    // A folder moved away: it and what lay below it go too.
    cache.forgetAround('/h/a')
    expect(cache.get('/h/a/b')).toBeUndefined()
  })
})
