import { describe, expect, it } from 'vitest'
import { formatBytes, formatCount, formatDuration } from './format'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
    [5_000_000_000, '4.7 GB'],
  ])('%d gives %s', (n, want) => {
    expect(formatBytes(n)).toBe(want)
  })
})

describe('formatCount', () => {
  it.each([
    ['en', 4677, '4,677'],
    ['en', 15450, '15,450'],
    ['en', 999, '999'],
    ['en', 1234567, '1,234,567'],
    ['ro', 4677, '4.677'],
    ['ro', 15450, '15.450'],
    ['ro', 1234567, '1.234.567'],
  ])('%s %d gives %s', (locale, n, want) => {
    expect(formatCount(n, locale)).toBe(want)
  })
})

describe('formatDuration', () => {
  it.each([
    [0, '0.0'],
    [12.34, '12.3'],
    [0.25, '0.3'],
    [0.15, '0.2'],
    [2, '2.0'],
  ])('%d seconds gives %s', (s, want) => {
    expect(formatDuration(s)).toBe(want)
  })
})
