import { describe, expect, it } from 'vitest'
import type { CategoryDTO } from '@/lib/types'
import { defaultSelection, noneForGood, toggled, toggledAll, withForGood } from './selection'

const rule = (id: string, risk: string) => ({ id, name: id, description: '', risk })

describe('defaultSelection', () => {
  it('ticks every safe rule of every category, once', () => {
    const categories: CategoryDTO[] = [
      { name: 'system', rules: [rule('a', 'safe'), rule('b', 'moderate'), rule('c', 'advanced')] },
      { name: 'browsers', rules: [rule('d', 'safe'), rule('a', 'safe'), rule('e', 'other')] },
    ]
    expect([...defaultSelection(categories)]).toEqual(['a', 'd'])
    expect(defaultSelection([]).size).toBe(0)
  })
})

describe('selection operations', () => {
  it('toggle adds and removes one id', () => {
    expect([...toggled(new Set(['a']), 'b')]).toEqual(['a', 'b'])
    expect([...toggled(new Set(['a', 'b']), 'a')]).toEqual(['b'])
  })

  it('toggleAll adds or removes the whole list', () => {
    const s = new Set(['a', 'x'])
    expect([...toggledAll(s, ['a', 'b', 'c'], true)].sort()).toEqual(['a', 'b', 'c', 'x'])
    expect([...toggledAll(s, ['a', 'b', 'c'], false)]).toEqual(['x'])
    expect([...s]).toEqual(['a', 'x'])
  })
})

describe('delete-for-good choices', () => {
  it('start empty and set or clear one rule without touching the old set', () => {
    const start = noneForGood()
    const on = withForGood(start, 'system_temp', true)
    expect([...start]).toEqual([])
    expect([...on]).toEqual(['system_temp'])
    expect([...withForGood(on, 'system_temp', true)]).toEqual(['system_temp'])
    expect([...withForGood(withForGood(on, 'npm_cache', true), 'system_temp', false)]).toEqual(['npm_cache'])
  })
})
