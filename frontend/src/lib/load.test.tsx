// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { useLoad } from './load'

/** A promise settled by the test. */
function pending<T>() {
  let resolve!: (value: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function loader() {
  const asks: ReturnType<typeof pending<string>>[] = []
  const load = vi.fn(() => {
    const p = pending<string>()
    asks.push(p)
    return p.promise
  })
  return { asks, load, done: vi.fn(), failed: vi.fn() }
}

describe('useLoad', () => {
  it.each([
    ['resolve', true],
    ['reject', true],
    ['resolve', false],
    ['reject', false],
  ] as const)('a load that ends with %s while mounted=%s', async (settle, mounted) => {
    const { asks, load, done, failed } = loader()
    const { unmount } = renderHook(() => useLoad(load, done, failed))
    expect(load).toHaveBeenCalledTimes(1)
    if (!mounted) unmount()
    await act(async () => asks[0]![settle]('v'))
    // Handed on while mounted; dropped once unmounted.
    expect(done.mock.calls).toEqual(mounted && settle === 'resolve' ? [['v']] : [])
    expect(failed.mock.calls).toEqual(mounted && settle === 'reject' ? [['v']] : [])
  })

  it('asks again when its deps change and drops the earlier answer; reload asks again at once', async () => {
    const { asks, load, done, failed } = loader()
    const { result, rerender, unmount } = renderHook(({ key }) => useLoad(load, done, failed, [key]), {
      initialProps: { key: 'a' },
    })
    rerender({ key: 'b' })
    expect(load).toHaveBeenCalledTimes(2)
    await act(async () => {
      asks[1]!.resolve('second')
      asks[0]!.resolve('first')
    })
    expect(done.mock.calls).toEqual([['second']])

    act(() => result.current.reload())
    expect(load).toHaveBeenCalledTimes(3)
    await act(async () => asks[2]!.resolve('again'))
    expect(done.mock.calls).toEqual([['second'], ['again']])

    expect(result.current.live()).toBe(true)
    const { live } = result.current
    unmount()
    expect(live()).toBe(false)
    expect(failed).not.toHaveBeenCalled()
  })
})
