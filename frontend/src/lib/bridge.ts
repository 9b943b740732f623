// The only module that talks to the C++ side. Both shells speak the same
// message protocol; they differ only in how a JSON message gets across:
//   desktop window: window.webkit.messageHandlers.tidyhawk.postMessage(text) out,
//                   window.__tidyhawkReceive(message) in;
//   browser shell:  one JSON text frame per message on a same-origin /ws socket.
import type {
  CatalogueRule,
  CategoryDTO,
  CleanOptions,
  CleanPreview,
  CleanResult,
  DriveState,
  EventName,
  InTrashTotal,
  LogEntry,
  LogPage,
  RestoreResult,
  ScheduleRequest,
  ScheduleStatus,
  SessionSummary,
  EventPayloads,
  FreeResult,
  Rule,
  ScanResult,
  UpdateInfo,
  UsageReport,
  UsageRequest,
  UserConfig,
} from './types'
import { BridgeError } from './errors'

interface MessageHandler {
  postMessage(text: string): void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tidyhawk?: MessageHandler } }
    __tidyhawkReceive?: (message: unknown) => void
  }
}

type Receiver = (message: unknown) => void

/** Removes the one event subscription it was returned for. */
export type Unsubscribe = () => void

interface Listener {
  readonly callback: (data: unknown) => void
}

interface Transport {
  /** Throws when the message cannot be handed over. */
  send(message: object): void
}

/**
 * Why the page lost its connection: another page (a second tab, or this page
 * opened again) took it over, or the program ended.
 */
export type ConnectionLoss = 'taken-over' | 'ended'

/** The close code the browser shell sends a page that another page took over from. */
export const CLOSE_TAKEN_OVER = 4001

interface Pending {
  resolve(value: unknown): void
  reject(reason: Error): void
}

export class Bridge {
  private nextId = 1
  private readonly pending = new Map<number, Pending>()
  // One entry per subscription, so that subscribing the same function twice
  // makes two listeners, each removed by its own handle.
  private readonly listeners = new Map<string, Set<Listener>>()
  private transport: Transport | null = null
  private closedReason: string | null = null
  private lossKind: ConnectionLoss | null = null
  private readonly lossWatchers = new Set<(loss: ConnectionLoss) => void>()

  attach(transport: Transport): void {
    this.transport = transport
  }

  call<T>(name: string, args: unknown[] = []): Promise<T> {
    if (this.closedReason !== null) return Promise.reject(new Error(this.closedReason))
    const id = this.nextId++
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
      try {
        if (!this.transport) throw new Error('no connection to tidyhawk')
        this.transport.send({ id, name, args })
      } catch (e) {
        this.pending.delete(id)
        reject(e instanceof Error ? e : new Error(String(e)))
      }
    })
  }

  /**
   * Calls callback with the data of every event called name, until the
   * returned handle is called. The handle removes this subscription only;
   * calling it again does nothing.
   */
  on(name: string, callback: (data: unknown) => void): Unsubscribe {
    let set = this.listeners.get(name)
    if (!set) {
      set = new Set()
      this.listeners.set(name, set)
    }
    const listener: Listener = { callback }
    set.add(listener)
    return () => {
      const current = this.listeners.get(name)
      if (!current?.delete(listener)) return
      if (current.size === 0) this.listeners.delete(name)
    }
  }

  /** Handles one answer or event from the C++ side. */
  readonly receive: Receiver = (message) => {
    if (typeof message !== 'object' || message === null) return
    const m = message as Record<string, unknown>
    if (typeof m.event === 'string') {
      // Copy first: a listener may unsubscribe while we iterate.
      for (const { callback } of [...(this.listeners.get(m.event) ?? [])]) {
        try {
          callback(m.data)
        } catch (e) {
          console.error(`listener for ${m.event} failed:`, e)
        }
      }
      return
    }
    if (typeof m.id !== 'number') return
    const waiter = this.pending.get(m.id)
    if (!waiter) return
    this.pending.delete(m.id)
    if ('error' in m && m.error !== undefined && m.error !== null) {
      const kind = typeof m.errorKind === 'string' ? m.errorKind : null
      waiter.reject(new BridgeError(typeof m.error === 'string' ? m.error : JSON.stringify(m.error), kind))
    } else {
      waiter.resolve(m.result ?? null)
    }
  }

  /** Why the connection is gone; null while it holds. */
  get loss(): ConnectionLoss | null {
    return this.lossKind
  }

  /**
   * Calls callback once when the connection is lost (at once when it already
   * is), until the returned handle is called.
   */
  onLoss(callback: (loss: ConnectionLoss) => void): Unsubscribe {
    if (this.lossKind !== null) {
      callback(this.lossKind)
      return () => {}
    }
    const watcher = (loss: ConnectionLoss) => callback(loss)
    this.lossWatchers.add(watcher)
    return () => void this.lossWatchers.delete(watcher)
  }

  /**
   * Rejects every open call and all later ones, so that a lost connection
   * surfaces as an error instead of a page stuck on a progress card, and
   * tells the loss watchers why it was lost. Only the first close counts.
   */
  close(reason: string, loss: ConnectionLoss = 'ended'): void {
    if (this.closedReason !== null) return
    this.closedReason = reason
    this.lossKind = loss
    const waiting = [...this.pending.values()]
    this.pending.clear()
    for (const w of waiting) w.reject(new Error(reason))
    const watchers = [...this.lossWatchers]
    this.lossWatchers.clear()
    for (const watch of watchers) {
      try {
        watch(loss)
      } catch (e) {
        console.error('connection loss watcher failed:', e)
      }
    }
  }
}

function connectDesktop(bridge: Bridge, win: Window, handler: MessageHandler): void {
  win.__tidyhawkReceive = bridge.receive
  bridge.attach({ send: (message) => handler.postMessage(JSON.stringify(message)) })
  handler.postMessage(JSON.stringify({ ready: true }))
}

function connectSocket(bridge: Bridge, win: Window & typeof globalThis): void {
  const scheme = win.location.protocol === 'https:' ? 'wss:' : 'ws:'
  const socket = new win.WebSocket(`${scheme}//${win.location.host}/ws`)
  // Calls made before the socket opens wait here, in order.
  let queue: string[] | null = []
  bridge.attach({
    send(message) {
      const text = JSON.stringify(message)
      if (queue) queue.push(text)
      else socket.send(text)
    },
  })
  socket.addEventListener('open', () => {
    socket.send(JSON.stringify({ ready: true }))
    const waiting = queue ?? []
    queue = null
    for (const text of waiting) socket.send(text)
  })
  socket.addEventListener('message', (ev: MessageEvent) => {
    if (typeof ev.data !== 'string') return
    let message: unknown
    try {
      message = JSON.parse(ev.data)
    } catch {
      console.error('tidyhawk: ignoring a message that is not JSON')
      return
    }
    bridge.receive(message)
  })
  socket.addEventListener('close', (ev: Event) => {
    if ((ev as CloseEvent).code === CLOSE_TAKEN_OVER) bridge.close('another page took over the connection to tidyhawk', 'taken-over')
    else bridge.close('lost the connection to tidyhawk', 'ended')
  })
}

/** Builds a bridge on the transport that the window offers. */
export function connect(win: Window & typeof globalThis = window): Bridge {
  const bridge = new Bridge()
  const handler = win.webkit?.messageHandlers?.tidyhawk
  if (handler) connectDesktop(bridge, win, handler)
  else connectSocket(bridge, win)
  return bridge
}

let shared: Bridge | null = null

function bridge(): Bridge {
  shared ??= connect()
  return shared
}

/** Opens the connection now rather than on the first call or subscription. */
export function startBridge(): void {
  bridge()
}

function call<T>(name: string, ...args: unknown[]): Promise<T> {
  return bridge().call<T>(name, args)
}

/** Calls callback once when the page's connection is lost, with the reason. */
export function OnConnectionLoss(callback: (loss: ConnectionLoss) => void): Unsubscribe {
  return bridge().onLoss(callback)
}

/** Subscribes to one event; the returned handle removes exactly this subscription. */
export function EventsOn<K extends EventName>(name: K, callback: (data: EventPayloads[K]) => void): Unsubscribe {
  return bridge().on(name, callback as (data: unknown) => void)
}

export const RulesService = {
  GetCategories: () => call<CategoryDTO[] | null>('services.RulesService.GetCategories'),
  EnabledRules: () => call<Rule[] | null>('services.RulesService.EnabledRules'),
  RuleCategories: () => call<Record<string, string>>('services.RulesService.RuleCategories'),
  /** Every rule of this system, installed or not, disabled or not, by category then name. */
  CatalogueRules: () => call<CatalogueRule[] | null>('services.RulesService.CatalogueRules'),
}

export const ScannerService = {
  StartScan: () => call<ScanResult>('services.ScannerService.StartScan'),
  CancelScan: () => call<null>('services.ScannerService.CancelScan'),
  /** The scan the services hold (its "scan:complete" result), or null. */
  LastScan: () => call<ScanResult | null>('services.ScannerService.LastScan'),
  /** The held scan counted again with the exclusions as the settings hold them now. */
  Recount: () => call<ScanResult>('services.ScannerService.Recount'),
  /** Opens a folder the scan reported in the file manager; "invalid" for any other path. */
  OpenFolder: (folder: string) => call<null>('services.ScannerService.OpenFolder', folder),
  /** The user's home folder ('' when not known), for writing paths under it with "~". */
  HomeFolder: () => call<string>('services.ScannerService.HomeFolder'),
}

export const CleanerService = {
  /** Without options, files that cannot go to the trash are left where they are. */
  StartClean: (ruleIds: string[], options?: CleanOptions) =>
    options
      ? call<CleanResult>('services.CleanerService.StartClean', ruleIds, options)
      : call<CleanResult>('services.CleanerService.StartClean', ruleIds),
  /**
   * What a clean of these rules would do: which of them it is sent
   * (offered) and with which options, decided by the services as for the
   * command line.
   */
  PreviewClean: (ruleIds: string[], options?: CleanOptions) =>
    options
      ? call<CleanPreview>('services.CleanerService.PreviewClean', ruleIds, options)
      : call<CleanPreview>('services.CleanerService.PreviewClean', ruleIds),
  CancelClean: () => call<null>('services.CleanerService.CancelClean'),
  /**
   * Moves files and folders the user picked to the trash, logged as a clean
   * the history can undo. Refused ("protected", "notOwned", "noTrash",
   * "permission", "notFound") with nothing moved.
   */
  TrashPaths: (paths: string[]) => call<CleanResult>('services.CleanerService.TrashPaths', paths),
  /** The result of the last clean that ended since the last scan (as "clean:complete" carried it), or null. */
  LastClean: () => call<CleanResult | null>('services.CleanerService.LastClean'),
  OpenTrash: () => call<null>('services.CleanerService.OpenTrash'),
  Sessions: () => call<string[] | null>('services.CleanerService.Sessions'),
  UndoClean: (sessionId: string) => call<RestoreResult>('services.CleanerService.UndoClean', sessionId),
  /** Removes the clean's items from the trash for good; "alreadyDone" when it was undone or freed. */
  FreeClean: (sessionId: string) => call<FreeResult>('services.CleanerService.FreeClean', sessionId),
  History: () => call<SessionSummary[]>('services.CleanerService.History'),
  /** What the cleans of the history keep in the trash now, summed. */
  InTrash: () => call<InTrashTotal>('services.CleanerService.InTrash'),
  SessionLog: (sessionId: string) => call<LogEntry[]>('services.CleanerService.SessionLog', sessionId),
  /** At most limit entries of the log from the offset-th on (0 the first), and how many it holds; the log is read only that far. */
  SessionLogPage: (sessionId: string, offset: number, limit: number) =>
    call<LogPage>('services.CleanerService.SessionLog', sessionId, offset, limit),
}

export const ConfigService = {
  GetConfig: () => call<UserConfig>('services.ConfigService.GetConfig'),
  SaveConfig: (config: UserConfig) => call<null>('services.ConfigService.SaveConfig', config),
  /** Keeps one path (or, with wholeFolder, the folder holding it) from every scan and clean; the settings saved. */
  KeepPath: (path: string, wholeFolder: boolean) =>
    call<UserConfig>('services.ConfigService.KeepPath', path, wholeFolder),
}

export const UsageService = {
  /** Where the space below folders went; progress comes as "usage:progress" events. */
  Usage: (request: UsageRequest = {}) => call<UsageReport>('services.UsageService.Usage', request),
  /** Shows the folder (or the folder holding a file) in the file manager. */
  OpenFolder: (path: string) => call<null>('services.UsageService.OpenFolder', path),
}

export const ScheduleService = {
  Status: () => call<ScheduleStatus>('services.ScheduleService.Status'),
  /** Fails with a reason that names the field ("every", "freeBelowPercent" or "rules"). */
  Enable: (request: ScheduleRequest) => call<ScheduleStatus>('services.ScheduleService.Enable', request),
  Disable: () => call<ScheduleStatus>('services.ScheduleService.Disable'),
}

export const DriveService = {
  /** The user's drives with their space now, the home's first. */
  Drives: () => call<DriveState[]>('services.DriveService.Drives'),
}

export const UpdateService = {
  CheckForUpdates: () => call<boolean>('updater.Service.CheckForUpdates'),
  GetUpdateInfo: () => call<UpdateInfo>('updater.Service.GetUpdateInfo'),
  ApplyUpdate: () => call<null>('updater.Service.ApplyUpdate'),
  RestartApp: () => call<null>('updater.Service.RestartApp'),
  OpenDownloadPage: () => call<null>('updater.Service.OpenDownloadPage'),
  GetCurrentVersion: () => call<string>('updater.Service.GetCurrentVersion'),
}
