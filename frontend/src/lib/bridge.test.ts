import { afterEach, describe, expect, it, vi } from 'vitest'
import { connect } from './bridge'
import { errorKind, isUnreachable } from './errors'

type Win = Window & typeof globalThis

function desktopWindow() {
  const sent: unknown[] = []
  const win = {
    webkit: { messageHandlers: { tidyhawk: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } },
  } as unknown as Win
  return { win, sent }
}

describe('desktop transport', () => {
  it('installs the receiver, says ready, and matches answers by id', async () => {
    const { win, sent } = desktopWindow()
    const bridge = connect(win)
    expect(win.__tidyhawkReceive).toBeTypeOf('function')
    expect(sent).toEqual([{ ready: true }])

    const a = bridge.call('services.CleanerService.StartClean', [['npm_cache']])
    const b = bridge.call('updater.Service.CheckForUpdates')
    expect(sent.slice(1)).toEqual([
      { id: 1, name: 'services.CleanerService.StartClean', args: [['npm_cache']] },
      { id: 2, name: 'updater.Service.CheckForUpdates', args: [] },
    ])
    win.__tidyhawkReceive!({ id: 2, error: 'could not reach the update server: timeout' })
    win.__tidyhawkReceive!({ id: 1, result: null })
    await expect(b).rejects.toThrow('could not reach the update server: timeout')
    await expect(a).resolves.toBeNull()
  })

  it("keeps an error's kind beside its text", async () => {
    const { win } = desktopWindow()
    const bridge = connect(win)
    const offline = bridge.call('updater.Service.CheckForUpdates')
    const failed = bridge.call('updater.Service.ApplyUpdate')
    const plain = bridge.call('updater.Service.ApplyUpdate')
    win.__tidyhawkReceive!({ id: 1, error: 'could not reach the update server: timeout', errorKind: 'unreachable' })
    win.__tidyhawkReceive!({ id: 2, error: 'the download does not match the published checksum' })
    win.__tidyhawkReceive!({ id: 3, error: 'x', errorKind: 7 })
    const reasons = await Promise.all([offline, failed, plain].map((p) => p.then(() => null, (e: unknown) => e)))
    expect(reasons.map(errorKind)).toEqual(['unreachable', null, null])
    expect(reasons.map(isUnreachable)).toEqual([true, false, false])
    expect((reasons[0] as Error).message).toBe('could not reach the update server: timeout')
    // Not from the bridge: no kind.
    expect(errorKind(new Error('x'))).toBeNull()
  })

  it('delivers events to every listener until they are removed', () => {
    const { win } = desktopWindow()
    const bridge = connect(win)
    const first = vi.fn()
    const second = vi.fn()
    const unsubscribe = bridge.on('scan:progress', first)
    const unsubscribeSecond = bridge.on('scan:progress', second)
    win.__tidyhawkReceive!({ event: 'scan:progress', data: { percent: 10 } })
    unsubscribe()
    win.__tidyhawkReceive!({ event: 'scan:progress', data: { percent: 20 } })
    unsubscribeSecond()
    win.__tidyhawkReceive!({ event: 'scan:progress', data: { percent: 30 } })
    expect(first.mock.calls).toEqual([[{ percent: 10 }]])
    expect(second.mock.calls).toEqual([[{ percent: 10 }], [{ percent: 20 }]])
  })

  it('removes exactly the subscription whose handle is called', () => {
    const { win } = desktopWindow()
    const bridge = connect(win)
    const send = (event: string, data: unknown) => win.__tidyhawkReceive!({ event, data })
    const calls: string[] = []
    const record = (label: string) => (data: unknown) => calls.push(`${label}:${String(data)}`)

    const shared = record('shared')
    const offA = bridge.on('scan:complete', record('a'))
    const offShared1 = bridge.on('scan:complete', shared)
    bridge.on('scan:complete', shared)
    bridge.on('scan:error', record('error'))

    send('scan:complete', 1)
    offA()
    offA() // a second call removes nothing more
    offShared1() // the same function subscribed twice: one subscription stays
    send('scan:complete', 2)
    send('scan:error', 3)
    expect(calls).toEqual(['a:1', 'shared:1', 'shared:1', 'shared:2', 'error:3'])
  })

  it('lets a listener remove itself or another while an event is delivered', () => {
    const { win } = desktopWindow()
    const bridge = connect(win)
    const calls: string[] = []
    const offSelf = bridge.on('clean:progress', () => {
      calls.push('self')
      offSelf()
    })
    bridge.on('clean:progress', () => {
      calls.push('remover')
      offLater()
    })
    // Removed during this delivery, but the delivery had already started.
    const offLater = bridge.on('clean:progress', () => calls.push('later'))
    win.__tidyhawkReceive!({ event: 'clean:progress', data: null })
    win.__tidyhawkReceive!({ event: 'clean:progress', data: null })
    expect(calls).toEqual(['self', 'remover', 'later', 'remover'])
  })
})

class FakeSocket extends EventTarget {
  static last: FakeSocket
  sent: string[] = []
  constructor(readonly url: string) {
    super()
    FakeSocket.last = this
  }
  send(text: string) {
    this.sent.push(text)
  }
  emit(type: string, data?: string) {
    const ev = new Event(type) as Event & { data?: string }
    ev.data = data
    this.dispatchEvent(ev)
  }
  /** A close as the browser reports it: the server's close code, 1006 when the connection just dropped. */
  emitClose(code: number) {
    const ev = new Event('close') as Event & { code?: number }
    ev.code = code
    this.dispatchEvent(ev)
  }
}

describe('socket transport', () => {
  afterEach(() => vi.restoreAllMocks())

  const socketWindow = () =>
    ({ location: { protocol: 'http:', host: '127.0.0.1:8123' }, WebSocket: FakeSocket }) as unknown as Win

  it('queues calls until open, sends ready first, and parses frames', async () => {
    const bridge = connect(socketWindow())
    const socket = FakeSocket.last
    expect(socket.url).toBe('ws://127.0.0.1:8123/ws')
    const call = bridge.call<string>('updater.Service.GetCurrentVersion')
    expect(socket.sent).toEqual([])
    socket.emit('open')
    expect(socket.sent.map((t) => JSON.parse(t))).toEqual([
      { ready: true },
      { id: 1, name: 'updater.Service.GetCurrentVersion', args: [] },
    ])
    socket.emit('message', JSON.stringify({ id: 1, result: '1.2.3' }))
    await expect(call).resolves.toBe('1.2.3')
  })

  it('rejects open and later calls once the connection is gone', async () => {
    const bridge = connect(socketWindow())
    const socket = FakeSocket.last
    socket.emit('open')
    const pending = bridge.call('services.ScannerService.StartScan')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    socket.emit('message', 'not json')
    socket.emit('close')
    await expect(pending).rejects.toThrow('lost the connection to tidyhawk')
    await expect(bridge.call('services.ScannerService.StartScan')).rejects.toThrow('lost the connection')
  })

  it.each([
    [4001, 'taken-over', 'another page took over'],
    [1001, 'ended', 'lost the connection'],
    [1006, 'ended', 'lost the connection'],
  ] as const)('a close with code %i is a loss of kind %s, told once to every watcher', async (code, kind, text) => {
    const bridge = connect(socketWindow())
    const socket = FakeSocket.last
    socket.emit('open')
    const seen: string[] = []
    bridge.onLoss((loss) => seen.push(`a:${loss}`))
    const offB = bridge.onLoss((loss) => seen.push(`b:${loss}`))
    bridge.onLoss((loss) => seen.push(`c:${loss}`))
    offB()
    const pending = bridge.call('services.ScannerService.StartScan')
    expect(bridge.loss).toBeNull()

    socket.emitClose(code)
    socket.emitClose(1006) // a later close changes nothing
    expect(bridge.loss).toBe(kind)
    expect(seen).toEqual([`a:${kind}`, `c:${kind}`])
    await expect(pending).rejects.toThrow(text)
    await expect(bridge.call('services.ScannerService.StartScan')).rejects.toThrow(text)
    // A watcher that comes late hears at once.
    bridge.onLoss((loss) => seen.push(`late:${loss}`))
    expect(seen).toEqual([`a:${kind}`, `c:${kind}`, `late:${kind}`])
  })
})
