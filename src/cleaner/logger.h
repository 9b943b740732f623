// The clean session log: one JSON Lines file per clean in a log folder, named
// after the local time at which the clean started (YYYYMMDD-HHMMSS.jsonl, with
// "-N" before ".jsonl" when two cleans start in the same second).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cleaner/records.h"

namespace tidyhawk::cleaner {

// An item about to move to the trash (Session::Trashing).
struct TrashIntent {
  std::string_view Path;   // the item's full path
  int64_t Files = 0;       // the items it holds (1 for a file)
  int64_t Size = 0;        // their bytes
  std::string_view Trash;  // the trash folder, holding files/ and info/
  std::string_view Entry;  // the item's name in files/ (and info/<Entry>.trashinfo)
  std::string_view Rule;
};

// Every text that names something on the disk ("path", "trash", "entry")
// is written as readable UTF-8; where that text is not the name's exact
// bytes (bytes that are not UTF-8, a backslash in a POSIX name), the bytes
// follow as "<key>Bytes": lower-case hex, so the name can be found again
// byte for byte. Logs written before these keys existed have none.
// (history.h: LoggedName reads them back.)

namespace logos {
class Folder;
}  // namespace logos
class SessionTally;

// One open session file. Lines go through a 4096-byte buffer and reach the
// file when it fills and at Close. The first write, flush or close error is
// kept (WriteStatus, Close) and later lines are dropped, so the file holds a
// prefix of the session and the caller can say that the log is incomplete.
// Thread-safe: lines, WriteStatus and Close may come from any thread.
class Session {
 public:
  ~Session();  // closes the session if the owner did not
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session identifier: the file name without ".jsonl".
  const std::string& ID() const { return id_; }
  // Whether the session is an unattended (scheduled) clean: then every line
  // ends with "scheduled": true.
  bool Scheduled() const { return scheduled_; }

  // Every line that names an item also names the rule it was cleaned for
  // ("rule": "<id>") when rule is not empty; logs written before that key
  // existed have no "rule".
  //
  // A "trashed" line: the target moved to the trash, its item count and
  // their bytes. (Each item that went had its "trashing" line before.)
  void Removed(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
  // A "trashing" line, written through to the file before this returns
  // (never left in the buffer): one item about to move to the trash, with
  // the trash folder and the name its entry takes there. Written before the
  // item moves, so that a clean stopped at any point (even killed) leaves
  // every moved item findable. Fails when the line cannot be written; the
  // caller then leaves the item where it is. Its keys: "path", "files",
  // "size", "trash", "entry", then "rule" (and "scheduled") as on any line.
  Status Trashing(const TrashIntent& item);
  // A "deleted" line: the target deleted outright (a permanent rule), which
  // no undo can bring back. Logs written before this action existed say
  // "trashed" for both roads.
  void Deleted(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
  // A "deleted_partly" line: files of a folder deleted outright while the
  // folder stays with what was kept in it (logged beside, as skipped or
  // failed); its item count and their bytes count as deleted.
  void DeletedPartly(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
  // An "error" line for a refused path or a failed removal.
  void Failed(std::string_view path, std::string_view error, std::string_view rule = {});
  // A "skipped" line: a target left alone (for example because it changed on
  // the disk since the scan), its item count and the reason.
  void Skipped(std::string_view path, int64_t files, std::string_view reason, std::string_view rule = {});
  // For a session that undoes a clean: an "undo" line naming the clean's
  // session ({"timestamp","action":"undo","session":"<id>"}), first.
  void UndoOf(std::string_view sessionId);
  // A "restored" line: a target put back from the trash, its item count and
  // their bytes.
  void Restored(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
  // For a session that frees a clean's trashed items: a "free" line naming
  // the clean's session, first, as UndoOf.
  void FreeOf(std::string_view sessionId);
  // A "freed" line: a target removed from the trash for good, its item count
  // and their bytes.
  void Freed(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
  // The closing line: "session_cancelled" or "session_end" with the files
  // removed, bytes freed and "N errors, M skipped".
  void End(const CleanResult& result);

  // The first error met while writing, flushing or closing the file; Ok
  // while every line so far reached the buffer or the file. Sticky: stays
  // after Close.
  Status WriteStatus() const;

  // Flushes and closes the file. Final and idempotent: later lines are
  // dropped and a later Close returns the same status. Returns WriteStatus
  // after the flush and close.
  //
  // A session whose every line reached the file then leaves its summary
  // beside it (Logger::WriteSummary; cleaner/history.h reads it), tallied
  // from the lines as they were written. Writing it is best effort: when it
  // fails there is none (the history then reads the log itself), and Close
  // returns the same either way.
  Status Close();

 private:
  friend class Logger;
  Session(std::string id, std::string path, intptr_t file, bool scheduled);

  void write(std::string_view action, std::string_view path, std::string_view rule, int64_t files,
             int64_t size, std::string_view error, std::string_view session = {});
  // REQUIRES: mu_ held.
  void append(std::string_view data);
  // REQUIRES: mu_ held. Writes data unless an error was met before.
  void put(std::string_view data);
  // REQUIRES: mu_ held, the file closed without error. The summary file.
  void writeSummary();
  // REQUIRES: mu_ held. Counts one line being written into the summary.
  void tally(std::string_view action, std::string_view timestamp, std::string_view rule, int64_t files,
             int64_t size, std::string_view error, std::string_view session);

  const std::string id_;
  const std::string path_;
  const bool scheduled_;
  mutable std::mutex mu_;
  intptr_t file_;               // GUARDED_BY(mu_): native handle; buf_ is the only buffer
  std::string buf_;             // GUARDED_BY(mu_)
  bool open_ = false;           // GUARDED_BY(mu_)
  std::optional<Error> err_;    // GUARDED_BY(mu_): the first failure
  int64_t written_ = 0;         // GUARDED_BY(mu_): bytes that reached the file
  std::unique_ptr<logos::Folder> dir_;   // the log folder, open while the session is
  std::unique_ptr<SessionTally> tally_;  // GUARDED_BY(mu_): the summary so far
};

// A session log's size in bytes and modification time (seconds since 1970).
struct LogFileState {
  int64_t Size = 0;
  int64_t Mtime = 0;
};

// The log folder. Holds nothing but the folder's path, so several loggers on
// one folder behave as one; Start, Sessions and Prune may run concurrently.
//
// The folder is always opened as itself: a log folder that is a symbolic link
// (or a junction) is refused, and every file in it is reached from that open
// folder, never by its full path again.
class Logger {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit Logger(std::string logDir) : logDir_(std::move(logDir)) {}

  const std::string& Dir() const { return logDir_; }

  // Creates the folder if needed and creates the session file of the current
  // second, exclusively (mode 0644 less the umask). When another clean took
  // that name, "<id>-2", "<id>-3", ... are tried. Fails when the folder cannot
  // be made, is a link, or no file can be created. The caller owns the
  // session and must Close it. A scheduled session marks each of its lines
  // ("scheduled": true, the last key; logs without it are not scheduled).
  Result<std::unique_ptr<Session>> Start(bool scheduled = false) const;

  // Identifiers of the session files (regular files ending in ".jsonl"),
  // newest first: by start time, and within one second by unique suffix.
  // Empty when the folder is missing; fails when it is a link or cannot be
  // listed.
  Result<std::vector<std::string>> List() const;
  // List, or nothing when it fails.
  std::vector<std::string> Sessions() const;

  // The bytes of one session file, read from the open folder; a link or a
  // non-file in its place is refused, and so is an id that is not one plain
  // name (empty, starting with ".", holding a separator). kNotFound when
  // there is no such file.
  Result<std::string> Read(const std::string& id) const;

  // Reads one session file from its start in chunks of at most 64 KiB,
  // never whole: each goes to chunk in order until the end or until chunk
  // returns false. The id and the file are checked as Read does. Returns the
  // bytes handed over and the file's modification time once reading stopped.
  Result<LogFileState> ReadChunks(const std::string& id, const std::function<bool(std::string_view)>& chunk) const;
  // The size and modification time of one session file (checked as Read).
  Result<LogFileState> Stat(const std::string& id) const;

  // A session's summary file (SummaryFileName: "<id>.summary.json" beside
  // the log): a small JSON document the history reads in place of the log
  // (cleaner/history.h says what it holds). ReadSummary gives its bytes,
  // checked as Read does; kNotFound when there is none; a file larger than
  // kMaxSummaryBytes is refused. WriteSummary replaces it whole: a new file
  // of a unique hidden name ("." first, ".tmp" last) is written, then renamed
  // over it, so a reader sees the old file or the new one, never a part.
  static constexpr size_t kMaxSummaryBytes = 1 << 20;
  Result<std::string> ReadSummary(const std::string& id) const;
  Status WriteSummary(const std::string& id, std::string_view bytes) const;

  // Deletes the session logs (regular files named like IsSessionLogName)
  // not modified after now - maxAge, and with each its summary file. A
  // summary file whose log is gone goes once it is as old, and so does a
  // summary's temporary file left by a crash; nothing else in the folder is
  // touched. A missing folder is no error; a folder that is a link is
  // refused. Files that cannot be examined or deleted stay. A negative age
  // counts as zero; an age reaching before 1970 deletes nothing. A session
  // for which keep says true stays, whatever its age.
  Status Prune(std::chrono::seconds maxAge, const std::function<bool(std::string_view id)>& keep = nullptr) const;

 private:
  std::string logDir_;
};

// Whether name is a session log's file name: "YYYYMMDD-HHMMSS.jsonl" or,
// for a second clean started in the same second, "YYYYMMDD-HHMMSS-N.jsonl"
// (N from 2, no leading zero).
bool IsSessionLogName(std::string_view name);

// The name of session id's summary file: "<id>.summary.json". Never a log's
// name (List takes only names ending in ".jsonl").
std::string SummaryFileName(std::string_view id);
// Whether name is the summary file of a session named like IsSessionLogName.
bool IsSummaryFileName(std::string_view name);

// Orders session ids newest first: by the start time, then by the unique
// suffix as a number (so "-10" comes before "-9"); other ids by bytes.
bool NewerSession(std::string_view a, std::string_view b);

// RFC 3339 local time with whole seconds and the zone offset
// (2025-03-14T09:30:15+02:00; "Z" when the offset is zero).
std::string FormatLocalTimestamp(std::time_t t);
// The session identifier of a start time: YYYYMMDD-HHMMSS in local time.
std::string FormatSessionID(std::time_t t);

// Appends s as a JSON string literal: quotes, backslashes and control
// characters escaped, <, > and & written as \u003c, \u003e and \u0026, and
// every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace tidyhawk::cleaner
