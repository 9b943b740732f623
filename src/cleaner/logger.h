// The clean session log: one JSON Lines file per clean in a log folder, named
// after the local time at which the clean started (YYYYMMDD-HHMMSS.jsonl).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cleaner/records.h"

namespace tidyhawk::cleaner {

// One open session file. Lines go through a 4096-byte buffer and reach the
// file when it fills and at Close; a line that cannot be written is lost
// without a word. Thread-safe: lines and Close may come from any thread.
class Session {
 public:
  ~Session();  // closes the session if the owner did not
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session identifier: the file name without ".jsonl".
  const std::string& ID() const { return id_; }

  // A "trashed" line: the target removed (by either road), its item count
  // and their bytes.
  void Removed(std::string_view path, int64_t files, int64_t size);
  // An "error" line for a refused path or a failed removal.
  void Failed(std::string_view path, std::string_view error);
  // A "skipped" line: items of a target left in place because the disk
  // changed under the clean, with the reason.
  void Skipped(std::string_view path, int64_t files, std::string_view reason);
  // The closing line: "session_cancelled" or "session_end" with the files
  // removed, bytes freed and "N errors, M skipped".
  void End(const Result& result);

  // Flushes and closes the file. Final and idempotent: later lines are
  // dropped and a second Close succeeds. Returns the flush error, else the
  // close error.
  Status Close();

 private:
  friend class Logger;
  Session(std::string id, std::string path);

  void write(std::string_view action, std::string_view path, int64_t files, int64_t size,
             std::string_view error);
  // REQUIRES: mu_ held.
  void append(std::string_view data);

  const std::string id_;
  const std::string path_;
  std::mutex mu_;
  std::ofstream file_;  // GUARDED_BY(mu_); unbuffered, buf_ is the only buffer
  std::string buf_;     // GUARDED_BY(mu_)
  bool open_ = false;   // GUARDED_BY(mu_)
  int writeErr_ = 0;    // GUARDED_BY(mu_): errno of the first failed write
};

// The log folder. Holds nothing but the folder's path, so several loggers on
// one folder behave as one; Start, Sessions and Prune may run concurrently.
class Logger {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit Logger(std::string logDir) : logDir_(std::move(logDir)) {}

  const std::string& Dir() const { return logDir_; }

  // Creates the folder if needed and opens (for appending) the file of the
  // current second. Returns the error of creating the folder or opening the
  // file. The caller owns the session and must Close it.
  tidyhawk::Result<std::unique_ptr<Session>> Start() const;

  // Identifiers of the session files (non-folders ending in ".jsonl"), newest
  // first. Empty when the folder cannot be listed.
  std::vector<std::string> Sessions() const;

  // Deletes every non-folder entry not modified after now - maxAge. Errors
  // are ignored: what cannot be examined or deleted stays. A negative age
  // counts as zero; an age reaching before the file clock's range deletes
  // nothing.
  void Prune(std::chrono::seconds maxAge) const;

 private:
  std::string logDir_;
};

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
