// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { connect, type Bridge } from '@/lib/bridge'
import { LocaleProvider } from '@/lib/locale'
import type { Locale } from '@/lib/i18n'
import { ConnectionLost } from './connection-lost'

// The bridge is the real one, over a socket that the test closes the way the
// browser reports the server's close.
class FakeSocket extends EventTarget {
  static last: FakeSocket
  constructor(readonly url: string) {
    super()
    FakeSocket.last = this
  }
  send() {}
  close(code: number) {
    const ev = new Event('close') as Event & { code?: number }
    ev.code = code
    act(() => void this.dispatchEvent(ev))
  }
}

function setup(locale: Locale = 'en') {
  const win = { location: { protocol: 'http:', host: '127.0.0.1:8123' }, WebSocket: FakeSocket }
  const bridge: Bridge = connect(win as unknown as Window & typeof globalThis)
  const socket = FakeSocket.last
  const reload = vi.fn()
  render(
    <LocaleProvider locale={locale}>
      <button type="button">Scan</button>
      <ConnectionLost watch={(cb) => bridge.onLoss(cb)} reload={reload} />
    </LocaleProvider>,
  )
  return { socket, reload }
}

describe('ConnectionLost', () => {
  it('shows nothing while connected, then says another tab took over and reloads on request', async () => {
    const user = userEvent.setup()
    const { socket, reload } = setup()
    expect(screen.queryByRole('alertdialog')).toBeNull()
    socket.close(4001)
    const dialog = screen.getByRole('alertdialog', { name: 'Tidyhawk is open in another tab' })
    expect(dialog).toHaveTextContent('Only one page can use Tidyhawk at a time')
    // It cannot be put away, and the page behind it is out of reach.
    await user.keyboard('{Escape}')
    expect(screen.getByRole('alertdialog')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Scan' })).toBeNull()
    await user.click(screen.getByRole('button', { name: 'Reload' }))
    expect(reload).toHaveBeenCalledOnce()
  })

  it.each([
    ['en', 1001, 'Tidyhawk has ended', 'Reload'],
    ['en', 1006, 'Tidyhawk has ended', 'Reload'],
    ['ro', 1001, 'Tidyhawk s-a oprit', 'Reincarca'],
    ['ro', 4001, 'Tidyhawk este deschis in alta fila', 'Reincarca'],
  ] as const)('in %s a close with code %i reads "%s"', (locale, code, title, reload) => {
    const { socket } = setup(locale)
    socket.close(code)
    expect(screen.getByRole('alertdialog', { name: title })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: reload })).toBeInTheDocument()
  })
})
