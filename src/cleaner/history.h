// Reading the session logs back: one log's entries as the user sees them, and
// the history of cleans and undos drawn from every log in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cleaner/logger.h"

namespace tidyhawk::cleaner {

// One line of a session log, in file order.
struct LogLine {
  int Number = 0;        // 1-based line number in the file
  bool Damaged = false;  // not JSON, or not shaped like an entry
  Json Entry;            // the entry as written; null when Damaged
};

// Whether a parsed line has the fields of an entry with the right types: an
// action, and when present a text timestamp, path, rule, error and session
// and whole-number files and size, and when present a boolean scheduled.
// Anything else (a hand-edited or cut line)
// is damaged.
bool WellFormedEntry(const Json& j);

// Every non-empty line of a log's bytes (Logger::Read), damaged ones marked.
std::vector<LogLine> ReadLogLines(std::string_view bytes);

// The well-formed entries of a log's bytes, as a JSON array in file order
// (what `tidyhawk-cli log --json` prints and the page's SessionLog gets).
Json LogEntries(std::string_view bytes);

enum class SessionKind { kClean, kUndo };

// What one session did, drawn from its log.
struct SessionSummary {
  std::string SessionID;
  std::string StartedAt;           // the first entry's timestamp; from the id when there is none
  std::vector<std::string> Rules;  // rule ids in order of first mention; empty for older logs
  int64_t Files = 0;               // items removed (a clean) or put back (an undo)
  int64_t Bytes = 0;               // their bytes
  int64_t Trashed = 0;             // of Files, items moved to the trash
  int64_t Deleted = 0;             // of Files, items deleted for good ("deleted" and "deleted_partly" lines)
  int64_t Errors = 0;              // as the closing line counts them; else the error lines
  bool Cancelled = false;          // closed by "session_cancelled"
  bool Ended = false;              // has a closing line (a clean cut off by a crash has none)
  bool Undone = false;             // a later undo session names this one
  bool Undoable = false;           // a clean that trashed something and is not undone
  SessionKind Kind = SessionKind::kClean;
  bool Scheduled = false;          // an unattended clean (its lines say "scheduled": true)
  std::string UndoOf;              // for an undo: the clean it undid
  int64_t Damaged = 0;             // lines passed over as damaged
  std::string ReadError;           // why the log could not be read; empty when it was
};

// JSON form: {"sessionId","startedAt","rules","files","bytes","trashed",
// "deleted","errors","cancelled","undone","undoable","kind" ("clean" or
// "undo"),"scheduled","undoOf" (null for a clean),"ended","damaged"}, then "readError"
// only when set.
void to_json(Json& j, const SessionSummary& s);

// One session's summary from its log's bytes. Undone and Undoable need the
// other sessions: ReadHistory sets them (Undoable here assumes no undo).
SessionSummary SummarizeSession(std::string_view sessionId, std::string_view bytes);

// Every session in logger's folder, newest first (Logger::List), each
// summarized and marked undone when a newer undo session names it. A log
// that cannot be read is listed with its ReadError. Fails as List does.
Result<std::vector<SessionSummary>> ReadHistory(const Logger& logger);

}  // namespace tidyhawk::cleaner
