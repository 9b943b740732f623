// The clean session log: one JSON Lines file per clean in a log folder, named
// after the local time at which the clean started (YYYYMMDD-HHMMSS.jsonl, with
// "-N" before ".jsonl" when two cleans start in the same second).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cleaner/records.h"

namespace tidyhawk::cleaner {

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
  // their bytes.
  void Removed(std::string_view path, int64_t files, int64_t size, std::string_view rule = {});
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

  const std::string id_;
  const std::string path_;
  const bool scheduled_;
  mutable std::mutex mu_;
  intptr_t file_;               // GUARDED_BY(mu_): native handle; buf_ is the only buffer
  std::string buf_;             // GUARDED_BY(mu_)
  bool open_ = false;           // GUARDED_BY(mu_)
  std::optional<Error> err_;    // GUARDED_BY(mu_): the first failure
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

  // Deletes the session logs (regular files named like IsSessionLogName)
  // not modified after now - maxAge; nothing else in the folder is touched.
  // A missing folder is no error; a folder that is a link is refused.
  // Files that cannot be examined or deleted stay. A negative age counts as
  // zero; an age reaching before 1970 deletes nothing.
  Status Prune(std::chrono::seconds maxAge) const;

 private:
  std::string logDir_;
};

// Whether name is a session log's file name: "YYYYMMDD-HHMMSS.jsonl" or,
// for a second clean started in the same second, "YYYYMMDD-HHMMSS-N.jsonl"
// (N from 2, no leading zero).
bool IsSessionLogName(std::string_view name);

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
