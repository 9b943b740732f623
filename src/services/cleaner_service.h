// Removes what the user selected from the last scan, one clean at a time.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/window_context.h"
#include "cleaner/cleaner.h"
#include "cleaner/history.h"
#include "cleaner/logger.h"
#include "config/config.h"
#include "restore/restore.h"
#include "services/clean_preview.h"
#include "services/guard_marks.h"
#include "services/job_runner.h"
#include "services/scan_store.h"

namespace tidyhawk::services {

// What the user allowed beyond moving files to the trash. JSON:
// {"deleteForGood": [rule ids]} (the key may be missing).
struct CleanOptions {
  // Rules whose files the trash cannot take may have those deleted for good.
  std::vector<std::string> DeleteForGood;
  // An unattended clean (tidyhawk-cli clean --scheduled): its session log
  // says so. Never read from the page's JSON.
  bool Scheduled = false;
};
void from_json(const Json& j, CleanOptions& o);

// What freeing one clean did (restore::Free), and the free space of each
// drive it freed space on, just before and after. JSON: the FreeResult's
// keys, then "drives" ([{"drive","freeBefore","freeAfter"}]) and "freedAt"
// (when, as the history gives it).
struct FreedClean {
  restore::FreeResult Freed;
  std::vector<cleaner::CleanDrive> Drives;
  std::string FreedAt;
};
void to_json(Json& j, const FreedClean& f);

// True when s can name a session file: letters, digits, '-', '_' and '.',
// not starting with '.' (no folder parts, no "..").
bool IsPlainSessionID(std::string_view s);

// What one clean moved to the trash: its items (a folder counts one), the
// files and bytes in them, and whether its log has its closing line (a clean
// cut off has none: every item its log names is looked for).
struct TrashedByClean {
  std::string SessionID;
  int64_t Items = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
  bool Ended = true;
};

// The rule id under which files and folders the user picked one by one (the
// page's Space screen) are moved to the trash and logged: the history lists
// such a session as a clean of this "rule", and its undo puts the items back
// inside the home folder.
inline constexpr std::string_view kPickedRule = "space";

// A path the user picked, as it will be moved: its folder with links
// resolved (the root the move is reached from) and its name there.
struct PickedPath {
  std::string Folder;
  std::string Name;
  std::string Path;  // Folder joined with Name
  bool Dir = false;
};

// Whether the user may move the path to the trash from the Space screen.
// Refused with ErrorKind::kProtected for the home folder itself or a folder
// holding it, the top of a drive (a mount point) and a system folder (on
// Linux /usr, /etc, /boot, /var/lib and the like, on Windows the Windows
// folder and Program Files) or a folder holding one; kNotOwned for anything
// outside the home that is not the user's own; kNoTrash when its drive has
// no usable trash (only deleting it for good would free the space, which is
// never offered here); kPermission on a read-only drive; kNotFound when it
// is not there; kInvalid for a path that is not absolute or names no entry.
Result<PickedPath> CheckPickedPath(const std::string& path);
// What Tidyhawk's cleans keep in the trash now: the cleans whose items are
// there (neither undone nor freed), their items, files and bytes, and the
// soonest those are freed (empty when never or not known). JSON:
// {"cleans","items","files","bytes","nextFreeAt"} (nextFreeAt null when empty).
struct InTrashTotal {
  int64_t Cleans = 0;
  int64_t Items = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
  std::string NextFreeAt;
};
void to_json(Json& j, const InTrashTotal& t);

// Thread-safe. StartClean blocks for the whole clean; CancelClean may be
// called from any thread meanwhile.
class CleanerService {
 public:
  // Logs go to `logDir`; the engine uses `ops` for every disk operation.
  // Without a log folder (the error says why) nothing is cleaned, listed or
  // pruned: StartClean and Sessions fail with that error.
  // guard is asked again just before each batch of a rule whose
  // application it watches (RuleFiles::GuardedApp): while the program runs
  // the rule is left whole (cleaner::BatchGate), with the guard's message.
  CleanerService(ScanStore& store, const config::Store& config, Result<std::string> logDir,
                 cleaner::EngineOps ops = cleaner::SystemEngineOps(), Result<guard::Guard> guard = DefaultGuard());
  ~CleanerService();

  // Stores the context and starts the start-up work in the background:
  // recovering moves a killed clean left half done, freeing what stayed in
  // the trash long enough, pruning old clean logs.
  void OnStartup(WindowContext* ctx);
  // Returns once that work has ended (at once when none was started). The
  // command line waits for it before a command, so that the command sees
  // the logs as the work left them.
  void WaitForStartup();

  // Cleans the given rules' files from the held scan. Events:
  // "clean:progress"..., then "clean:complete" or "clean:error". Fails
  // without an event with "no categories were selected to clean", "nothing
  // has been scanned yet", "a clean is already running" or "cannot clean:
  // <why there is no log folder>". Files the scan found this user cannot
  // remove are never touched; files the trash cannot take are deleted for
  // good when options name their rule, else left (and not counted as
  // failures).
  Result<cleaner::CleanResult> StartClean(const std::vector<std::string>& ruleIds,
                                          const CleanOptions& options = {});
  // What a clean of the held scan would do with each asked-for rule
  // (services/clean_preview.h); its Offered and DeleteForGood are what
  // StartClean is then sent. Fails with "nothing has been scanned yet".
  Result<CleanPreview> PreviewClean(const PreviewRequest& request) const;
  // The ids of the rules that delete for good by nature (the registry's);
  // set once by the wiring. Without it only the held scan says so.
  void SetPermanentRules(std::function<std::set<std::string>()> permanent) { permanent_ = std::move(permanent); }
  // StartClean answered as "clean:complete" carried it (with "trashUntil",
  // or "freedBy" and "freedAt" when freed at once).
  Result<Json> StartCleanForPage(const std::vector<std::string>& ruleIds, const CleanOptions& options = {});
  void CancelClean();
  // Moves the files and folders the user picked to the trash, each checked
  // by CheckPickedPath first (one refused: nothing moves, that error is
  // returned). Each is reached from an open descriptor of its folder, as a
  // clean reaches its targets (a folder goes whole when nothing in it
  // changed since it was listed), and the move is logged as a clean session
  // of the rule kPickedRule, so the history lists it and UndoClean puts it
  // back. Runs as a job of its own, never beside a clean; sends no clean
  // events and leaves the held scan and LastClean alone. Fails with kInvalid
  // for no paths, and as StartClean when there is no log folder.
  Result<cleaner::CleanResult> TrashPaths(const std::vector<std::string>& paths);
  // The result of the last clean that ended since the held scan was made, as
  // its "clean:complete" event carried it, with "undoneBy" (the undo
  // session) added once it was undone; null when none did.
  Json LastClean() const;
  Status OpenTrash();
  // Undoes the logged clean `sessionId`: what it moved to the trash goes back
  // (restore/restore.h), never over what took its place since. Runs as a
  // job of its own, so never beside a clean; logged as a session. Fails
  // with "no such clean session: <id>" for an unknown id, and as StartClean
  // when no log folder or a clean is running.
  // Each item goes back only inside the folders of its rule (SetRuleRoots);
  // an undone clean or an undo is refused (kAlreadyDone), logging nothing.
  Result<restore::RestoreResult> UndoClean(const std::string& sessionId);
  // Where each rule's items may go back (RulesService::RuleRoots); set once
  // by the wiring before any call. Without it nothing is put back.
  void SetRuleRoots(restore::RuleRoots roots) { ruleRoots_ = std::move(roots); }
  // Frees the logged clean `sessionId` now: removes from the trash, for
  // good, exactly what it moved there (restore::Free), logged as a session.
  // Runs as a job of its own, as UndoClean. Fails as UndoClean does, and
  // with kAlreadyDone for a clean undone or freed already and for a session
  // that is no clean. The last clean's result (LastClean) gets the new free
  // space of its drives when it is this one.
  Result<FreedClean> FreeClean(const std::string& sessionId);
  // Frees every clean whose items have stayed in the trash for the days
  // the settings allow (free_trashed_after_days; nothing when "never" or
  // when the settings cannot be read). Runs at start-up in the background
  // and after a scheduled clean; never refused by a running clean, and one
  // at a time with undos and other freeings. Returns the freeings made.
  std::vector<restore::FreeResult> FreeExpired();
  // The clock expiry and "until" dates go by (tests shift it).
  void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }
  // Session ids of the stored logs, newest first.
  Result<std::vector<std::string>> Sessions() const;
  // The same, except that a log folder that cannot be listed (a link, no
  // access) fails with why instead of listing nothing.
  Result<std::vector<std::string>> ListSessions() const;
  // The folder of the session logs, or why there is none.
  Result<std::string> LogFolder() const;
  // One session's log line by line (cleaner::ForEachLogLine: the log folder
  // opened as itself, a link refused, one line in memory at a time). Fails
  // with kInvalid for an id that is not a plain name (IsPlainSessionID),
  // kNotFound for an unknown session, otherwise with why it cannot be read
  // (also when there is no log folder).
  Status ForEachSessionLogLine(const std::string& sessionId,
                               const std::function<bool(cleaner::LogLine&)>& fn) const;
  // What the logged clean sessionId moved to the trash, for the question
  // before undoing or freeing it. Fails as ForEachSessionLogLine does
  // (kInvalid too for a plain name that is no session's).
  Result<TrashedByClean> TrashedBy(const std::string& sessionId) const;
  // What the cleans of the history keep in the trash now, summed (each
  // clean as TrashedBy counts it). Fails as History does.
  Result<InTrashTotal> InTrash() const;
  // Every logged session summarized, newest first (cleaner::ReadHistory):
  // a clean is undone once a later undo session names it.
  Result<std::vector<cleaner::SessionSummary>> History() const;
  // The well-formed entries of one session's log (cleaner::LogEntries),
  // all of them: a JSON array. Fails with "no such clean session: <id>" for
  // an unknown id and "not a session id: <id>" for one that is not a plain
  // name.
  Result<Json> SessionLog(const std::string& sessionId) const;
  // One page of them, the log read only as far as the page reaches
  // (cleaner::ReadLogPage): {"entries": [...], "total": N, "offset": K}, at
  // most limit entries (a larger limit than kMaxLogPage is taken as
  // kMaxLogPage) from the offset-th on (0 the first); total counts them all.
  // Fails as SessionLog(id) does, and with "the offset must be 0 or more"
  // or "the limit must be 1 or more".
  static constexpr int64_t kMaxLogPage = 1000;
  Result<Json> SessionLog(const std::string& sessionId, int64_t offset, int64_t limit) const;

 private:
  // Removes the batches, once the runner let the clean start.
  Result<cleaner::CleanResult> runClean(const Context::Ptr& ctx, const std::vector<cleaner::RuleBatch>& batches,
                                        const std::map<std::string, std::string>& guardedApps, bool scheduled);
  void emit(std::string_view name, const Json& data);
  // The days trashed items stay, from the settings; nullopt when never or
  // when the settings cannot be read.
  std::optional<int64_t> freeDays() const;
  // When a clean started at startedAt (a log timestamp) has its items freed;
  // empty when never or unknown.
  std::string trashUntil(const std::string& startedAt, const std::optional<int64_t>& days) const;
  // The folders a logged rule's items may go back into: ruleRoots_, and
  // for kPickedRule the home folder.
  std::vector<std::string> undoRoots(std::string_view rule) const;
  // Frees one clean inside a job (or the start-up task), measuring its drives.
  Result<FreedClean> freeNow(const std::string& sessionId);
  // Keeps the result for LastClean, then tells the page.
  // days: the days trashed items stay (freeDays), for the "trashUntil".
  void complete(const cleaner::CleanResult& result, const FreedClean* freed = nullptr,
                const std::optional<int64_t>& days = std::nullopt);
  // Frees the cleans of history whose items have stayed the given days.
  std::vector<restore::FreeResult> expire(const std::vector<cleaner::SessionSummary>& history, int64_t days);

  ScanStore& store_;
  const config::Store& config_;
  cleaner::Engine engine_;
  cleaner::Logger logger_;
  std::optional<Error> noLogDir_;  // why there is no log folder
  std::function<std::optional<std::string>(const std::string&)> driveOf_;
  std::function<std::optional<int64_t>(const std::string&)> freeBytes_;
  restore::RuleRoots ruleRoots_;
  std::function<std::set<std::string>()> permanent_;
  std::function<std::time_t()> now_ = [] { return std::time(nullptr); };
  const Result<guard::Guard> guard_;
  WindowContext* ctx_ = nullptr;  // set once at start-up
  std::thread pruner_;
  JobRunner jobs_{"a clean is already running"};
};

// The folder of the clean session logs: "logs" in the configuration folder.
Result<std::string> LogDir();

// The service the program uses: logs in LogDir().
std::unique_ptr<CleanerService> NewCleanerService(ScanStore& store, const config::Store& config);

// Retention in days -> the age beyond which logs are pruned; days <= 0 mean
// 30, and a value too large for the clock is capped so recent logs are never
// deleted by an overflow.
std::chrono::seconds RetentionAge(int64_t days);

}  // namespace tidyhawk::services
