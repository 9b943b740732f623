// Reading the session logs back: one log's entries as the user sees them, and
// the history of cleans and undos drawn from every log in the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The exact bytes of a name a log line gives under key ("path", "trash",
// "entry"): "<key>Bytes" decoded when the line has a well-formed one, else
// "<key>" itself; empty when neither is there.
std::string LoggedName(const Json& entry, std::string_view key);

// Every non-empty line of a log's bytes (Logger::Read), damaged ones marked.
std::vector<LogLine> ReadLogLines(std::string_view bytes);

// Whether a well-formed entry is shown to the user: every one but the
// "trashing" lines written ahead of each move (what undo and freeing go by;
// the "trashed" line that follows says the same to a reader).
bool ShownEntry(const Json& entry);

// The well-formed entries of a log's bytes that are shown (ShownEntry), as
// a JSON array in file order (what `tidyhawk-cli log --json` prints and the
// page's SessionLog gets).
Json LogEntries(std::string_view bytes);

// The lines of one session's log as ReadLogLines gives them, one at a time
// in file order, read in chunks (Logger::ReadChunks): memory holds one line,
// never the file. fn may take the entry; returning false stops the reading.
// A line longer than kMaxLogLine is not kept: it is handed over as damaged.
// Fails as Logger::ReadChunks does; returns what it returned.
inline constexpr size_t kMaxLogLine = 4 << 20;
Result<LogFileState> ForEachLogLine(const Logger& logger, const std::string& id,
                                    const std::function<bool(LogLine&)>& fn);

// One page of a log's well-formed entries: at most limit of them from the
// offset-th on (0 the first), and how many the log holds in all.
struct LogPage {
  Json Entries = Json::array();
  int64_t Total = 0;
  int64_t Offset = 0;
};
// Reads the log only as far as the page reaches; the total comes from the
// session's summary (LoadSessionSummary) unless the page reached the end.
// REQUIRES: offset >= 0, limit >= 1. Fails as ForEachLogLine does.
Result<LogPage> ReadLogPage(const Logger& logger, const std::string& id, int64_t offset, int64_t limit);

enum class SessionKind { kClean, kUndo, kFree };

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
  std::string UndoneBy;            // that undo session (not in the JSON form)
  bool Undoable = false;           // a clean that trashed something and is neither undone nor freed
  SessionKind Kind = SessionKind::kClean;
  bool Scheduled = false;          // an unattended clean (its lines say "scheduled": true)
  std::string UndoOf;              // for an undo: the clean it undid
  std::string FreeOf;              // for a freeing: the clean whose trashed items it removed
  std::string FreedBy;             // for a clean: the later freeing (that ended) that names it
  std::string FreedAt;             // when that freeing started
  // For a clean whose items are in the trash: when they are freed unless
  // the user does it sooner (set by the clean service from the settings);
  // empty when not known or never.
  std::string TrashUntil;
  int64_t Damaged = 0;             // lines passed over as damaged
  std::string ReadError;           // why the log could not be read; empty when it was
};

// JSON form: {"sessionId","startedAt","rules","files","bytes","trashed",
// "deleted","errors","cancelled","undone","undoable","kind" ("clean", "undo"
// or "free"),"scheduled","undoOf" (null but for an undo),"ended","damaged",
// "freeOf" (null but for a freeing),"freed","freedBy","freedAt","trashUntil"
// (null when not set),"freeable" (as undoable)}, then "readError" only when
// set.
void to_json(Json& j, const SessionSummary& s);

// One session's summary from its log's bytes. Undone and Undoable need the
// other sessions: ReadHistory sets them (Undoable here assumes no undo).
SessionSummary SummarizeSession(std::string_view sessionId, std::string_view bytes);

// One session's summary as ReadHistory marks it (undone, freed), or nullopt
// when the folder cannot be listed or holds no such session.
std::optional<SessionSummary> FindSession(const Logger& logger, std::string_view sessionId);

// The undo session that undid the clean sessionId, if any: a session newer
// than it whose "undo" line names it.
std::optional<std::string> UndoneBy(const Logger& logger, std::string_view sessionId);

// The freeing session that freed the clean sessionId, if any: a session
// newer than it, with its closing line, whose "free" line names it. One cut
// off mid-way does not count: the clean may be freed again.
std::optional<std::string> FreedBy(const Logger& logger, std::string_view sessionId);

// The fields of one well-formed entry that a summary draws on (strings as
// they read once the line is parsed).
struct EntryFields {
  std::string_view Action;
  std::string_view Timestamp;
  std::string_view Rule;
  std::string_view Error;
  std::string_view Session;
  int64_t Files = 0;
  int64_t Size = 0;
  bool Scheduled = false;
};

// A session's summary drawn up one line at a time, in file order: what
// SummarizeSession does for a whole log, and what a session being written
// keeps for its summary file. Actions it does not know (as "skipped") count
// only as entries and for the rules they name.
class SessionTally {
 public:
  void Add(const Json& entry);  // REQUIRES: WellFormedEntry(entry)
  void Add(const EntryFields& e);
  void AddDamaged() { damaged_++; }
  // Well-formed entries so far that are shown (ShownEntry).
  int64_t Entries() const { return entries_; }
  // The summary so far (Undone false, Undoable as SummarizeSession says).
  SessionSummary Finish(std::string_view sessionId) const;

 private:
  SessionSummary s_;
  int64_t entries_ = 0;
  int64_t damaged_ = 0;
  int64_t errorLines_ = 0;
  int64_t intents_ = 0;  // "trashing" lines
  int64_t closingErrors_ = -1;
};

// A session's summary file (Logger::WriteSummary) holds, as one JSON
// object, the fields of to_json but "undone", "undoable" and "readError"
// (they depend on the other sessions, or on this reading), beside
// "version" (1), "entries" (the log's well-formed entries) and "logSize"
// and "logMtime": the log's state the summary was drawn from.
std::string SummaryFileText(const SessionSummary& s, int64_t entries, const LogFileState& log);
// The summary a summary file's text holds for session id when the text is
// whole, of this version, of this session and drawn from the log as it is
// now (log); nullopt otherwise. entries, when given, gets its entry count.
std::optional<SessionSummary> ParseSummaryFile(std::string_view text, std::string_view id, const LogFileState& log,
                                               int64_t* entries = nullptr);

// One session's summary (Undone false, as SummarizeSession): read from its
// summary file when that is whole and made from the log as it is now (same
// size and modification time), else drawn from the log itself, read in
// chunks, and the summary file written afresh (best effort: a folder that
// takes no file only makes the next reading slower). A log that cannot be
// read gives a summary with its ReadError. entries, when given, gets the
// log's count of well-formed entries.
SessionSummary LoadSessionSummary(const Logger& logger, const std::string& id, int64_t* entries = nullptr);

// Every session in logger's folder, newest first (Logger::List), each
// summarized (LoadSessionSummary) and marked undone when a newer undo
// session names it, freed (FreedBy, FreedAt) when a newer freeing that
// ended names it. A log that cannot be read is listed with its
// ReadError. Fails as List does.
Result<std::vector<SessionSummary>> ReadHistory(const Logger& logger);

}  // namespace tidyhawk::cleaner
