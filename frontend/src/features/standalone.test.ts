import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'

// Each folder here is one feature of the page and stands alone: a file in
// features/<a>/ imports nothing from features/<b>/. What two features share
// lives in src/lib or src/components, so that a feature can change (or go)
// without the others following it.

const features = path.resolve(__dirname)
const src = path.resolve(features, '..')

/** The modules a source text names: imports, re-exports and dynamic imports. */
function specifiersOf(text: string): string[] {
  return [...text.matchAll(/(?:\bfrom|\bimport\s*\(?)\s*(['"])([^'"\n]+)\1/g)].map((m) => m[2]!)
}

/** What the file at `file` imports from anywhere in features/ outside its own feature folder. */
function foreignImports(file: string, text: string): string[] {
  const own = path.relative(features, file).split(path.sep)[0]
  return specifiersOf(text).filter((name) => {
    const target = name.startsWith('@/')
      ? path.join(src, name.slice(2))
      : name.startsWith('.')
        ? path.resolve(path.dirname(file), name)
        : null
    if (target === null) return false
    const rel = path.relative(features, target)
    if (rel === '' || rel.startsWith('..') || path.isAbsolute(rel)) return false
    return rel.split(path.sep)[0] !== own
  })
}

describe('features stand alone', () => {
  const inSettings = path.join(features, 'settings', 'settings-view.tsx')
  it.each([
    ["import { RiskBadge } from '@/features/results/risk-badge'", ['@/features/results/risk-badge']],
    ["import { useCounted } from '../history/undo'", ['../history/undo']],
    ["export { readableTime } from '@/features/history/history-view'", ['@/features/history/history-view']],
    ["const view = await import('@/features/home/home-view')", ['@/features/home/home-view']],
    ["import {\n  draftOf,\n} from '../results'", ['../results']],
    ["import type { X } from \"../../features/update/update-notice\"", ['../../features/update/update-notice']],
    ["import { Section } from './section'\nimport { draftOf } from '../settings/draft'", []],
    ["import { formatBytes } from '@/lib/format'\nimport { Button } from '@/components/ui/button'", []],
    ["import { useState } from 'react'\nimport '@/index.css'", []],
  ])('finds what %j takes from another feature', (text, foreign) => {
    expect(foreignImports(inSettings, text)).toEqual(foreign)
  })

  it('no feature imports another', () => {
    const folders = fs.readdirSync(features, { withFileTypes: true }).filter((d) => d.isDirectory())
    expect(folders.length).toBeGreaterThan(1)
    const found: string[] = []
    for (const folder of folders) {
      const root = path.join(features, folder.name)
      const files = fs.readdirSync(root, { recursive: true, encoding: 'utf8' }).filter((f) => /\.(tsx?|jsx?|mjs)$/.test(f))
      for (const f of files) {
        const file = path.join(root, f)
        for (const name of foreignImports(file, fs.readFileSync(file, 'utf8'))) {
          found.push(`${path.relative(src, file)}: ${name}`)
        }
      }
    }
    expect(found).toEqual([])
  })
})
