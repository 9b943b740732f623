// Undoing a clean: every target a logged clean moved to the trash is put back
// where it was, from the trash it went to (on Linux the freedesktop.org trash
// our writer filled, on Windows the Recycle Bin). Nothing is ever overwritten:
// an original path taken again since the clean leaves its item in the trash.
// The undo is logged as a session of its own, in the same log folder.
#pragma once

#include <cstdint>
#include <ctime>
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

// One target a clean moved to the trash: its "trashed" log line.
struct TrashedTarget {
  std::string Path;  // as logged (forward slashes)
  int64_t Files = 0;
  int64_t Size = 0;
  std::string Rule;  // the rule it was cleaned for; empty in older logs
};

// What a session log tells an undo.
struct CleanSessionLog {
  std::string SessionID;
  std::vector<TrashedTarget> Trashed;  // log order; only "trashed" lines
  std::time_t Start = 0;               // from the session id (local start time)
  std::time_t End = 0;                 // the last line's timestamp (Start when none)
};

// Reads a session log's bytes (cleaner::Logger::Read). Damaged lines are
// passed over; "deleted" lines (outright deletions) and every other action
// are not undoable and left out. Fails when the id is not a session id.
Result<CleanSessionLog> ReadCleanSessionLog(std::string_view sessionId, std::string_view bytes);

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
};

// JSON form: lower camel keys in field order; "logError" only when set.
void to_json(Json& j, const RestoreResult& r);

// Undoes the clean logged as sessionId in logger's folder and logs the undo
// as a new session there: an "undo" line naming the clean, a "restored" line
// per target put back, "skipped" lines for taken and gone ones, "error" lines
// for failures and the closing line. Fails (touching nothing) when the
// session log cannot be read (kNotFound when there is no such session) or
// the undo's own log cannot be opened. A second undo of the same session
// changes nothing: its targets report as gone.
Result<RestoreResult> Undo(const cleaner::Logger& logger, const std::string& sessionId);

}  // namespace tidyhawk::restore
