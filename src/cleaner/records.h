// The records that leave a clean: the progress handed to the progress callback
// while the engine works, and the result it returns at the end. Both travel to
// the page as JSON (lower camel case keys, in field order).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tidyhawk::cleaner {

// The clean's progress.
struct CleanProgress {
  std::string CurrentPath;  // last target handled, shortened; empty before the first
  std::string CurrentRule;  // RuleID of that target's batch; empty before the first
  int64_t FilesTotal = 0;   // items of all batches, counted before any planning
  int64_t FilesDone = 0;    // sum of Files of the targets handled so far
  int64_t BytesCleaned = 0; // sum of Bytes of those targets
  double Percent = 100;     // FilesDone / FilesTotal * 100; 100 when FilesTotal <= 0

  // FilesDone / FilesTotal * 100, or exactly 100 when there is nothing to do.
  static double PercentOf(int64_t done, int64_t total);
};

// Called with each progress record on the engine's thread. May be empty.
using CleanProgressCallback = std::function<void(const CleanProgress&)>;

// The items one cause kept the clean from removing.
struct CleanFailure {
  std::string Reason;              // the cause as the system gave it, without a path
  int64_t Files = 0;               // items left in place for this cause
  std::vector<std::string> Paths;  // the first kMaxFailurePaths targets, in clean order
  // A stable code for a cause of our own naming (trash::kCrossMount), for
  // the page to word in the user's language; empty for the others.
  std::string Code = {};
};

// Free space of one drive the clean touched.
struct CleanDrive {
  std::string Drive;  // mount point ("/", "/home") or volume root ("C:\\")
  int64_t FreeBefore = 0;
  int64_t FreeAfter = 0;
};

// The failure reasons of files that changed between the scan and the clean
// (they are left in place, counted as skipped).
inline constexpr std::string_view kGoneSinceScan = "gone since the scan";
inline constexpr std::string_view kChangedSinceScan = "changed since the scan";
// Their codes (CleanFailure::Code).
inline constexpr std::string_view kGoneSinceScanCode = "goneSinceScan";
inline constexpr std::string_view kChangedSinceScanCode = "changedSinceScan";

// The outcome of one clean. A default-built CleanResult is the all-zero result.
struct CleanResult {
  int64_t FilesRemoved = 0;    // items whose target was removed, by either road
  int64_t BytesFreed = 0;      // bytes of those items
  int64_t BytesReclaimed = 0;  // bytes of the items deleted outright only
  int64_t FilesDeleted = 0;    // of FilesRemoved, the items deleted outright
  int64_t Errors = 0;          // refused paths plus items of failed targets
  int64_t Skipped = 0;         // items of targets gone before their turn
  double Duration = 0;         // running time in seconds
  bool Cancelled = false;
  std::string SessionID;                  // empty for the all-zero result
  std::vector<std::string> ErrorSamples;  // first ten errors, "path: error"
  // Every error's items grouped by cause, causes in order of first
  // appearance; the session log holds every path.
  std::vector<CleanFailure> Failures;
  // Why the session log is incomplete (a write, flush or close of it
  // failed); empty when the log holds every line.
  std::string LogError;
  // The drives holding the cleaned rules' folders, in order of first use.
  std::vector<CleanDrive> Drives;
};

// JSON forms. "errorSamples" is null when there are no samples. After it
// come, only when they carry something, "filesDeleted", "failures"
// ([{"reason", "files", "paths", "code"?}], "code" only when there is one)
// and "logError" (the log is incomplete).
// "drives" ([{"drive", "freeBefore", "freeAfter"}]) too: a clean of the
// real disk always names its drives.
void to_json(Json& j, const CleanProgress& p);
void to_json(Json& j, const CleanResult& r);
void to_json(Json& j, const CleanFailure& f);
void to_json(Json& j, const CleanDrive& d);

}  // namespace tidyhawk::cleaner
