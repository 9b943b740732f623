// Records that travel between the page and the services, with their wire keys.
// Scan, clean and rule-list records use camelCase; the configuration and rule
// records keep the snake_case keys of their files.

export type RiskLevel = 'safe' | 'moderate' | 'advanced' | (string & {})

export interface FileMatch {
  path: string
  size: number
}

export interface RuleSummary {
  ruleId: string
  ruleName: string
  description: string
  risk: RiskLevel
  category: string
  /** Files this user can remove (to the trash or for good); "kept" files are not counted. */
  fileCount: number
  totalSize: number
  sampleFiles: FileMatch[]
  /** Counted files that cannot go to the trash; cleaned only when chosen. Absent from older services. */
  noTrash?: NoTrashGroup[]
  /** Files this user cannot remove; never counted, never cleaned. Absent from older services. */
  kept?: KeptGroup[]
  /** The counted bytes by drive. Absent from older services. */
  drives?: RuleDrive[]
  /** Set while the rule's application runs: the rule is not offered. */
  guard?: RuleGuard
  /** Files the user's exclusions keep: neither counted nor cleaned. Absent from older services. */
  excluded?: ExcludedFiles
  /** The rule's age filter: only files older than this many whole days are counted. */
  minAgeDays?: number
  /** The folders the rule looks in, as its rule file writes them ("~/.cache/thumbnails"). Absent from older services. */
  targets?: string[]
}

export interface ExcludedFiles {
  fileCount: number
  totalSize: number
}

/** Why a rule is held back: its application's program runs. */
export interface RuleGuard {
  app: string
  name: string
  message: string
}

/** Why files cannot go to the trash. */
export type NoTrashReason = 'systemMount' | 'noTrashFolder' | 'noBin' | 'network' | (string & {})

export interface NoTrashGroup {
  reason: NoTrashReason
  /** The mount point or drive ("/tmp", "E:\\"). */
  where: string
  fileCount: number
  totalSize: number
}

/**
 * Why a clean leaves files: this user cannot remove them, they lie on another
 * mount inside the rule's folder (otherMount), or in a trash folder (inTrash).
 */
export type KeptReason = 'notWritable' | 'sticky' | 'readOnly' | 'otherMount' | 'inTrash' | (string & {})

export interface KeptGroup {
  reason: KeptReason
  /** The first folder or mount point met for the reason. */
  where: string
  fileCount: number
  totalSize: number
  /** The first few paths. */
  paths: string[]
}

/** One rule's counted bytes on one drive. */
export interface RuleDrive {
  drive: string
  totalSize: number
  /** Bytes deleted for good whatever is chosen (all of a rule that deletes for good). */
  forGoodSize: number
  /** Bytes of the rule's "noTrash" files on the drive. */
  noTrashSize: number
}

/** Free space on a drive a scan found files on, as it was at the end of the scan. */
export interface DriveSpace {
  /** Mount point on Linux ("/", "/home"), drive on Windows ("C:\\"). */
  drive: string
  freeBytes: number
  totalBytes: number
}

/** Free space on a drive a clean touched, before and after. */
export interface DriveChange {
  drive: string
  freeBefore: number
  freeAfter: number
}

/** The clean's second argument. */
export interface CleanOptions {
  /** Rules whose files that cannot go to the trash may be deleted for good. */
  deleteForGood: string[]
}

/** What the services say a clean of some rules would do (the part the page reads). */
export interface CleanPreview {
  /** The rules the clean is sent, in the order asked: found files, no running program holds them. */
  offered: string[]
  /** The clean's second argument, as the page sends it. */
  options: CleanOptions
}

export interface ScanResult {
  /** Category name to its rule summaries; keys arrive in ascending order. */
  categories: Record<string, RuleSummary[]>
  totalSize: number
  totalFiles: number
  duration: number
  cancelled: boolean
  /** Every drive a rule's counted files are on. Absent from older services. */
  drives?: DriveSpace[]
}

export interface ScanProgress {
  currentRule: string
  rulesTotal: number
  rulesDone: number
  filesFound: number
  bytesFound: number
  percent: number
}

export interface CleanProgress {
  currentPath: string
  currentRule: string
  filesTotal: number
  filesDone: number
  bytesCleaned: number
  percent: number
}

/** The items one cause kept a clean from removing. */
export interface CleanFailure {
  /** The cause as the system gave it ("permission denied"), without a path. */
  reason: string
  files: number
  /** The first paths (at most 100) in clean order; the session log holds all. */
  paths: string[]
  /**
   * The cause as a code, worded by the page: one of the service's own
   * ("crossMount", "changedSinceScan", "goneSinceScan") or of the system's
   * ("permission", "busy", "readOnly", "diskFull", "notFound"); absent for
   * a cause without one.
   */
  code?: string
}

export interface CleanResult {
  filesRemoved: number
  bytesFreed: number
  /** Bytes deleted outright; bytesFreed - bytesReclaimed went to the trash. */
  bytesReclaimed: number
  errors: number
  skipped: number
  duration: number
  cancelled: boolean
  sessionId: string
  errorSamples: string[] | null
  /** Of filesRemoved, the items deleted outright; present only when not 0. */
  filesDeleted?: number
  /** Every error's items grouped by cause; present only when there were errors. */
  failures?: CleanFailure[]
  /** Present only when the clean's log could not be written in full. */
  logError?: string
  /** The undo session that put this clean back; present once it was undone (LastClean). */
  undoneBy?: string
  /** Free space on each drive the clean touched. Absent from older services. */
  drives?: DriveChange[]
  /** The freeing session that removed this clean's items from the trash; present once it was freed. */
  freedBy?: string
  /** When it was freed (RFC 3339). */
  freedAt?: string
  /**
   * When its items in the trash are freed on their own (RFC 3339); absent
   * when nothing is in the trash, it was undone or freed, or the settings
   * never free.
   */
  trashUntil?: string
}

export interface RuleDTO {
  id: string
  name: string
  description: string
  risk: RiskLevel
}

export interface CategoryDTO {
  name: string
  rules: RuleDTO[]
  appName?: string
  appId?: string
}

export interface Target {
  path: string
  pattern?: string
  max_age?: string
  min_size?: number
}

export interface Rule {
  id: string
  name: string
  description: string
  risk: RiskLevel
  targets: Record<string, Target[]>
  permanent?: boolean
}

/** The page's language setting: "system" follows the browser's language. */
export type LanguageSetting = 'system' | 'en' | 'ro'

/** The settings file's content (services.ConfigService.GetConfig / SaveConfig). */
export interface UserConfig {
  disabled_rules: string[] | null
  skip_confirm: boolean
  log_retention_days: number
  max_scan_parallel: number
  /** Patterns of full paths never offered nor removed; absent when there are none. */
  exclusions?: string[] | null
  /**
   * Pattern as written -> the same pattern at its real location, for those a
   * link lies on the way of (both keep); worked out by the C++ side on every
   * save, absent when there are none.
   */
  exclusions_resolved?: Record<string, string> | null
  /** Rule id -> only files older than that many whole days; absent when there are none. */
  min_age_days?: Record<string, number> | null
  /** Absent for "system". */
  language?: LanguageSetting
  /**
   * Days a clean's items stay in the trash before they are freed (0: right
   * after the clean), or "never"; absent means 7.
   */
  free_trashed_after_days?: number | 'never'
  /**
   * What the machine policy an administrator deployed sets (GetConfig only;
   * never saved): absent without a policy, {error} when it cannot be used.
   */
  locked?: PolicyLocks
}

/** The machine policy's limits, as GetConfig's "locked" gives them. */
export interface PolicyLocks {
  files?: string[]
  disabled_rules?: string[]
  exclusions?: string[]
  /** Rule id (or "*" for every rule) -> the smallest age in days. */
  min_age_days?: Record<string, number>
  schedule?: boolean
  allow_delete_for_good?: boolean
  self_update?: boolean
  /** Key -> the policy files that set it. */
  sources?: Record<string, string[]>
  /** Why the policy cannot be used: nothing is cleaned meanwhile. */
  error?: string
}

/** One rule of this system's catalogue (services.RulesService.CatalogueRules). */
export interface CatalogueRule {
  id: string
  name: string
  category: string
  risk: RiskLevel
  description: string
}

export interface UpdateInfo {
  available: boolean
  currentVersion: string
  latestVersion: string
  /** Installed by the system's package manager: announced, never installed by the program. */
  packageManaged?: boolean
  /** Whether ApplyUpdate can install it (false: no file for this program in the manifest). */
  installable?: boolean
  /** Where to download the new version by hand on this system. */
  downloadUrl?: string
}

/** One logged clean or undo (services.CleanerService.History), newest first. */
export interface SessionSummary {
  sessionId: string
  /** The first entry's time as logged ("2025-03-14T09:30:15+02:00"). */
  startedAt: string
  /** Rule ids in order of first mention; empty for logs of older versions. */
  rules: string[]
  /** Items removed (a clean) or put back (an undo), and their bytes. */
  files: number
  bytes: number
  /** Of files: items moved to the trash, items deleted for good. */
  trashed: number
  deleted: number
  errors: number
  cancelled: boolean
  /** A later undo session names this clean. */
  undone: boolean
  /** It trashed something and is neither undone nor freed yet. */
  undoable: boolean
  /** A freeing is a session that removed a clean's items from the trash for good. */
  kind: 'clean' | 'undo' | 'free'
  undoOf: string | null
  /** For a freeing: the clean it freed; null on other kinds. Absent from older services. */
  freeOf?: string | null
  /** A later freeing removed this clean's items from the trash. Absent from older services. */
  freed?: boolean
  freedBy?: string | null
  /** When it was freed (RFC 3339). */
  freedAt?: string | null
  /** When its items in the trash are freed on their own (RFC 3339); null as for CleanResult.trashUntil. */
  trashUntil?: string | null
  /** A clean with items in the trash, neither undone nor freed: it can be freed now. */
  freeable?: boolean
  /** Has its closing line (false for a clean cut off by a crash). */
  ended: boolean
  /** Lines of the log passed over as damaged. */
  damaged: number
  /** Present only when the log could not be read. */
  readError?: string
  /** Run by the schedule, without the user (absent in answers of older versions). */
  scheduled?: boolean
}

/** One entry of a session log (services.CleanerService.SessionLog). */
export interface LogEntry {
  timestamp?: string
  action: string
  path?: string
  rule?: string
  files?: number
  size?: number
  /** The error, or for "skipped" the reason, or the closing line's tally. */
  error?: string
  /** For "undo": the clean it undoes. */
  session?: string
}

/** One page of a session log (services.CleanerService.SessionLog with an offset and a limit). */
export interface LogPage {
  /** At most the limit asked for, from the offset on. */
  entries: LogEntry[]
  /** Every entry of the log. */
  total: number
  offset: number
}

export interface RestoreIssue {
  path: string
  reason: string
}

/** The outcome of an undo (services.CleanerService.UndoClean). */
export interface RestoreResult {
  restored: number
  filesRestored: number
  bytesRestored: number
  /** Left in the trash: the original path is taken again. */
  taken: RestoreIssue[]
  /** No longer in the trash (emptied, or put back already). */
  gone: RestoreIssue[]
  failed: RestoreIssue[]
  undoneSessionId: string
  sessionId: string
  /** The clean was cut off before it ended; the undo went by the items its log names. */
  incomplete?: boolean
  logError?: string
}

/** The outcome of freeing a clean's items from the trash (services.CleanerService.FreeClean). */
export interface FreeResult {
  /** Items removed from the trash, and the files and bytes they held. */
  freed: number
  filesFreed: number
  bytesFreed: number
  /** No longer in the trash (emptied or put back by other means). */
  gone: RestoreIssue[]
  failed: RestoreIssue[]
  /** The clean whose items were freed. */
  freedSessionId: string
  /** The freeing's own session log. */
  sessionId: string
  /** The clean was cut off before it ended; the freeing went by the items its log names. */
  incomplete: boolean
  /** Free space on each drive just before and after freeing. */
  drives: DriveChange[]
  /** When the items were freed (RFC 3339); absent from older services. */
  freedAt?: string
  logError?: string
}

/** Payload of each event the services send, by event name. */
export interface EventPayloads {
  'scan:progress': ScanProgress
  'scan:complete': ScanResult
  'scan:error': string
  'clean:progress': CleanProgress
  'clean:complete': CleanResult
  'clean:error': string
  'usage:progress': UsageProgress
}

export type EventName = keyof EventPayloads

/** How often the schedule cleans; null: only when space runs low. */
export type ScheduleEvery = 'day' | 'week' | 'month'

/** The last clean the schedule ran. */
export interface ScheduledRun {
  sessionId: string
  startedAt: string
  files: number
  bytes: number
  errors: number
  cancelled: boolean
}

/** ScheduleService.Status: the schedule as set and as the system holds it. */
export interface ScheduleStatus {
  enabled: boolean
  every: ScheduleEvery | null
  /** Clean when free space falls below this percent of the disk; null: off. */
  freeBelowPercent: number | null
  rules: string[]
  defaultRules: string[]
  /** The scheduler's entries: unit files or the task's name. */
  entries: string[]
  /** null: cannot tell. */
  active: boolean | null
  lastRun: ScheduledRun | null
  /** The machine policy files that set a schedule (it cannot be turned off); null or absent when none. */
  lockedBy?: string | null
  /** While on: when the periodic clean next starts, and the next free space check (RFC 3339). Absent from older services. */
  nextRun?: string | null
  nextCheck?: string | null
}

/** What ScheduleService.Enable takes. */
export interface ScheduleRequest {
  every: ScheduleEvery | null
  freeBelowPercent: number | null
  rules: string[]
}

/** What UsageService.Usage is asked; every field may be left out (the home, depth 1, top 20, a year). */
export interface UsageRequest {
  paths?: string[]
  depth?: number
  top?: number
  olderThanDays?: number
  allMounts?: boolean
}

/** A folder and its subfolders to the depth asked, biggest first. */
export interface UsageFolder {
  path: string
  sizeOnDisk: number
  apparentSize: number
  files: number
  folders: number
  children: UsageFolder[]
}

export interface UsageFile {
  path: string
  sizeOnDisk: number
  apparentSize: number
  /** Seconds since 1970. */
  modified: number
  /** An id of the kinds table ("video", "images"...) or "other". */
  kind: string
}

export interface UsageKind {
  kind: string
  files: number
  sizeOnDisk: number
  apparentSize: number
}

export interface UsagePathReport extends UsageFolder {
  largestFiles: UsageFile[]
  largestOldFiles: UsageFile[]
  kinds: UsageKind[]
  unreadable: string[]
  otherMounts: string[]
}

export interface UsageReport {
  paths: UsagePathReport[]
  depth: number
  top: number
  olderThanDays: number
  allMounts: boolean
  cancelled: boolean
  duration: number
}

export interface UsageProgress {
  folders: number
  files: number
  sizeOnDisk: number
  currentPath: string
}

/** One of the user's drives now (DriveService.Drives). */
export interface DriveState {
  /** Mount point ("/", "/home") or drive root ("C:\\"). */
  path: string
  /** Holds the user's home folder. */
  home: boolean
  freeBytes: number
  totalBytes: number
  usedBytes: number
}

/** What Tidyhawk's cleans keep in the trash now (CleanerService.InTrash). */
export interface InTrashTotal {
  cleans: number
  items: number
  files: number
  bytes: number
  /** The soonest those items are freed on their own (RFC 3339); null: never or not known. */
  nextFreeAt: string | null
}
