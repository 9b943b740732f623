import { describe, expect, it } from 'vitest'
import { dayAndTime, formatBytes, formatCount, formatDuration } from './format'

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

describe('in the page language', () => {
  it.each([
    ['en', 1536, '1.5 KB', 2.25, '2.3'],
    ['ro', 1536, '1,5 KB', 2.25, '2,3'],
    ['ro', 512, '512 B', 2, '2,0'],
  ])('%s: %d bytes and %d s', (locale, n, bytes, seconds, duration) => {
    expect(formatBytes(n, locale)).toBe(bytes)
    expect(formatDuration(seconds, locale)).toBe(duration)
  })

  // The tests run with TZ=UTC.
  const now = new Date('2026-12-17T15:40:00Z')
  it.each([
    ['2026-12-17T15:35:49Z', 'en', { day: 'today', time: '15:35' }],
    ['2026-12-17T00:00:00Z', 'en', { day: 'today', time: '00:00' }],
    ['2026-12-16T23:59:00Z', 'en', { day: 'yesterday', time: '23:59' }],
    ['2026-12-17T10:00:00+02:00', 'en', { day: 'today', time: '08:00' }],
    ['2026-12-14T09:05:00Z', 'en', { day: 'date', date: 'Dec 14, 2026', time: '09:05' }],
    ['2026-12-14T09:05:00Z', 'ro', { day: 'date', date: '14 dec. 2026', time: '09:05' }],
  ])('%s (%s)', (iso, locale, want) => {
    expect(dayAndTime(iso, locale, now)).toMatchObject(want)
  })
  it('says nothing of a text that is no time', () => {
    expect(dayAndTime('', 'en', now)).toBeNull()
    expect(dayAndTime('20261217-153549', 'en', now)).toBeNull()
  })
})
