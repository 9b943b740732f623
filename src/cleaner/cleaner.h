// The clean engine: carries out one clean from start to end. For each rule
// batch in turn it plans the removal, removes every planned target (to the
// trash, or outright for a permanent rule), counts and logs each outcome,
// reports throttled progress and prunes the folders the batch left empty
// below its roots.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cleaner/anchor.h"
#include "cleaner/plan.h"
#include "cleaner/logger.h"
#include "platform/pathlex.h"
#include "cleaner/records.h"
#include "trash/trash.h"

namespace tidyhawk::cleaner {

// The message logged and counted for an item that planning refused.
inline constexpr std::string_view kOutsideRootsMessage =
    "path is outside the rule's target directories";
// Error samples kept in a CleanResult.
inline constexpr size_t kMaxErrorSamples = 10;
// Paths kept per cause in CleanResult::Failures.
inline constexpr size_t kMaxFailurePaths = 100;
// Least time between two progress callbacks, the first and last excepted.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Everything the engine does to the disk (and its clock), swappable so that
// tests can fail a chosen step. SystemEngineOps() gives the real ones.
struct EngineOps {
  PathStyle Style = PathStyle::kPosix;
  // Plans one batch (see plan in plan.h).
  std::function<PlanResult(const RuleBatch&)> Plan;
  // Opens the removal of one planned batch (see anchor.h); journalDir is the
  // log folder.
  std::function<std::unique_ptr<Anchor>(const RuleBatch&, const PlanResult&, const std::string& journalDir,
                                        const AnchorHooks&)>
      Open;
  // Tidies what an interrupted earlier clean left behind; may be empty.
  std::function<void(const std::string& journalDir)> Recover;
  // Hooks handed to the removal (tests fail or race a chosen target).
  AnchorHooks Hooks;
  // The drive holding a folder, and a drive's free bytes now; either may be
  // empty (then the result names no drives).
  std::function<std::optional<std::string>(const std::string& folder)> DriveOf;
  std::function<std::optional<int64_t>(const std::string& drive)> FreeBytes;
  // A monotonic clock, for the duration and the progress throttle.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

// The running system's operations: native path style, planning on the real
// disk, removal reached from each root's open folder (the freedesktop trash
// written relative to descriptors; the Recycle Bin on Windows).
const EngineOps& SystemEngineOps();

// Asked just before a batch is planned: a reason to leave the whole batch
// alone now (e.g. "Firefox is running: close it to clean this"), or nullopt
// to clean it.
using BatchGate = std::function<std::optional<std::string>(const RuleBatch&)>;

// Built once by the clean service. Holds only the log folder and the
// operations; every clean's state lives in one call of Clean.
class Engine {
 public:
  explicit Engine(Logger logger, EngineOps ops = SystemEngineOps());

  // Cleans the batches in order on the calling thread (progress callbacks
  // included). ctx may be null (never cancelled); it is read before each
  // batch and each target, so a removal in progress is never interrupted.
  // Fails only when the session log cannot be opened ("could not open the
  // clean log: <cause>"), before anything is touched or reported; otherwise
  // returns a complete CleanResult, cancelled or not, whose LogError says when
  // the log could not be written in full. Cleans may run side by side: each
  // has its own session file. A batch the gate gives a reason for is left
  // whole: nothing of it is touched, its items count as skipped, under a
  // failure group of that reason (its roots as paths), with a "skipped" log
  // line naming the rule. scheduled: an unattended clean, so marked in its
  // session log (Logger::Start).
  Result<CleanResult> Clean(const Context::Ptr& ctx, const std::vector<RuleBatch>& batches,
                                 const CleanProgressCallback& progress, const BatchGate& gate = {},
                                 bool scheduled = false) const;

  const Logger& logger() const { return logger_; }

 private:
  Logger logger_;
  EngineOps ops_;
};

// The path shown in progress: "" for "", the path unchanged when it has two
// parts or fewer (split at slashes and backslashes), else ".../" and its last
// two parts joined by "/".
std::string ShortenPath(std::string_view path);

}  // namespace tidyhawk::cleaner
