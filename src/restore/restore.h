// Undoing a clean: every target a logged clean moved to the trash is put back
// where it was, from the trash it went to (on Linux the freedesktop.org trash
// our writer filled, on Windows the Recycle Bin). Nothing is ever overwritten:
// an original path taken again since the clean leaves its item in the trash.
// The undo is logged as a session of its own, in the same log folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cleaner/logger.h"

namespace tidyhawk::restore {

// Seconds allowed on either side of a clean's time window when its items'
// deletion dates are matched (the log's and the trash's clocks are read at
// slightly different moments, to whole seconds).
inline constexpr int kWindowSlackSeconds = 2;

// One item a clean moved to the trash. From a "trashing" line (written just
// before the item moved) it names the trash folder and the entry there; from
// a "trashed" line of a log older than those lines only the path is known,
// and the item is looked for by its restore record.
struct TrashedTarget {
  std::string Path;   // the exact bytes logged (forward slashes)
  int64_t Files = 0;
  int64_t Size = 0;
  std::string Rule;   // the rule it was cleaned for; empty in older logs
  std::string Trash;  // the trash folder holding files/ and info/; empty when not logged
  std::string Entry;  // the item's name in files/; empty when not logged
};

// What a session log tells an undo.
struct CleanSessionLog {
  std::string SessionID;
  // What to put back, log order: one per "trashing" line (the last one of a
  // path, when a taken name made the trash choose again) when the log has
  // them, else one per "trashed" line.
  std::vector<TrashedTarget> Trashed;
  // With "trashing" lines: the paths whose "trashed" line (or one of a
  // folder above them) was written, i.e. the moves known to have happened.
  // An item logged as about to move but found in no trash moved only when
  // it is confirmed here; otherwise the clean stopped before moving it.
  std::vector<bool> Confirmed;  // parallel to Trashed; all true for older logs
  bool ItemLines = false;       // the log has "trashing" lines
  bool Ended = true;            // the log has its closing line (a killed clean has none)
  bool IsUndo = false;          // the log is an undo's own
  bool IsFree = false;          // the log is a freeing's own
  std::time_t Start = 0;        // from the session id (local start time)
  std::time_t End = 0;          // the last line's timestamp (Start when none)
};

// Reads a session log's bytes (cleaner::Logger::Read). Damaged lines are
// passed over; "deleted" lines (outright deletions) and every other action
// are not undoable and left out. Fails when the id is not a session id.
Result<CleanSessionLog> ReadCleanSessionLog(std::string_view sessionId, std::string_view bytes);

// The folders a rule reaches on this system (its targets, expanded), from
// the catalogue — never from the log. Asked with an empty id for a line of
// an older log that names no rule: then every rule's folders.
using RuleRoots = std::function<std::vector<std::string>(std::string_view ruleId)>;

// One target not put back, and why.
struct RestoreIssue {
  std::string Path;
  std::string Reason;
};

// The outcome of one undo. Every trashed target of the session ends up in
// exactly one of: restored (counted), Taken, Gone, Failed.
struct RestoreResult {
  int64_t Restored = 0;       // targets put back
  int64_t FilesRestored = 0;  // their items, as the clean logged them
  int64_t BytesRestored = 0;  // their bytes, as the clean logged them
  std::vector<RestoreIssue> Taken;   // the original path is in use again; the item stays in the trash
  std::vector<RestoreIssue> Gone;    // not in the trash any more (emptied, or restored already)
  std::vector<RestoreIssue> Failed;  // found, but could not be put back (reason says why)
  std::string UndoneSessionID;       // the clean undone
  std::string SessionID;             // the undo's own session log
  std::string LogError;              // why the undo's log is incomplete; empty when whole
  // The clean's log has no closing line: it was cut off (a crash, a kill)
  // and the undo went by the items its log names.
  bool Incomplete = false;
};

// JSON form: lower camel keys in field order ("incomplete" after
// "sessionId"); "logError" only when set.
void to_json(Json& j, const RestoreResult& r);

// Undoes the clean logged as sessionId in logger's folder and logs the undo
// as a new session there: an "undo" line naming the clean, a "restored" line
// per target put back, "skipped" lines for taken and gone ones, "error" lines
// for failures and the closing line.
//
// Each item goes back only inside the folders of the rule it was cleaned
// for (roots): anything else is refused and reported as failed. On Linux the
// root is opened as the clean opens it (a link in the root's own path is
// followed) and everything below it is reached without following links;
// missing folders are made again; a folder whose place holds a folder again
// is merged back into it entry by entry, and only what finds its own place
// taken stays in the trash, with its restore record. An item is taken from
// the trash only when its restore record still names its path and a time
// within the clean.
//
// Fails, touching nothing and logging nothing, when the session log cannot
// be read (kNotFound when there is no such session), when the session is an
// undo itself or the clean was undone already (kAlreadyDone, naming the
// undo), when the clean moved nothing to the trash, or when the undo's own
// log cannot be opened.
Result<RestoreResult> Undo(const cleaner::Logger& logger, const std::string& sessionId, const RuleRoots& roots);

// The outcome of freeing one clean's trashed items. Every trashed target of
// the session ends up in exactly one of: freed (counted), Gone, Failed.
struct FreeResult {
  int64_t Freed = 0;       // targets removed from the trash
  int64_t FilesFreed = 0;  // their items, as the clean logged them
  int64_t BytesFreed = 0;  // their bytes, as the clean logged them
  std::vector<RestoreIssue> Gone;    // not in the trash any more, or its entry holds something else now
  std::vector<RestoreIssue> Failed;  // found, but could not be removed (reason says why)
  std::string FreedSessionID;        // the clean whose items were freed
  std::string SessionID;             // the freeing's own session log
  std::string LogError;              // why its log is incomplete; empty when whole
  bool Incomplete = false;           // the clean's log has no closing line
};

// JSON form: {"freed","filesFreed","bytesFreed","gone","failed",
// "freedSessionId","sessionId","incomplete"}, then "logError" only when set.
void to_json(Json& j, const FreeResult& r);

// Called once the clean's log is read, before anything is removed, with
// the folders whose drives the freeing frees space on (the trash folders the
// log names; for an older log the items' own folders).
using BeforeFreeing = std::function<void(const std::vector<std::string>& folders)>;

// Frees the clean logged as sessionId: removes, for good, exactly the trash
// entries its items went to and their restore records — nothing else in any
// trash — and logs that as a session of its own: a "free" line naming the
// clean, a "freed" line per target removed, "skipped" lines for gone ones,
// "error" lines for failures and the closing line. An entry is removed only
// when its restore record still names the item's path and a time within the
// clean (on Windows, the Recycle Bin's record as Undo matches it). Removal
// goes from the trash's open folder, never through a link.
//
// Fails, touching nothing and logging nothing, as Undo does for a session
// that cannot be read or moved nothing to the trash; with kAlreadyDone for
// a session that is not a clean (an undo or a freeing) and for a clean that
// was undone or freed already (naming that session).
Result<FreeResult> Free(const cleaner::Logger& logger, const std::string& sessionId,
                        const BeforeFreeing& before = nullptr);

// A log line's timestamp (RFC 3339, whole seconds, "Z" or an offset) as a
// time; nullopt when it is not one.
std::optional<std::time_t> ParseLogTime(std::string_view timestamp);

// Holds the log folder's lock while alive: undos and freeings of any
// Tidyhawk program run one at a time (each checks what was done already
// under it). Best effort: without the folder or a lock it holds nothing.
class LogFolderLock {
 public:
  explicit LogFolderLock(const std::string& logDir);
  ~LogFolderLock();
  LogFolderLock(const LogFolderLock&) = delete;
  LogFolderLock& operator=(const LogFolderLock&) = delete;

 private:
  intptr_t handle_ = -1;
};

}  // namespace tidyhawk::restore
