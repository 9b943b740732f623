// Removal of one batch's planned targets, each reached from the open folder
// of its root rather than by its full path: a folder on the way that turns
// into a link, changes kind or lies on another file system while the clean
// runs stops the removal there, and the items behind it are left and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cleaner/logger.h"
#include "cleaner/plan.h"

namespace tidyhawk::cleaner {

// Why items were left in place, as logged with them.
inline constexpr std::string_view kWayIsLink = "a folder on the way was replaced by a link; left in place";
inline constexpr std::string_view kWayNotDir = "a folder on the way is no longer a folder; left in place";
inline constexpr std::string_view kFileIsLink = "the file was replaced by a link; left in place";
inline constexpr std::string_view kFileIsDir = "the file was replaced by a folder; left in place";
inline constexpr std::string_view kDirIsLink = "the folder was replaced by a link; left in place";
inline constexpr std::string_view kDirNotDir = "the folder is no longer a folder; left in place";
inline constexpr std::string_view kItemStays = "the trash item it belongs to stays; left in place";

// What removing one target came to. Every item the target stands for is
// removed, skipped or failed: Removed + Skipped + failed = PlanTarget.Files, where
// failed is what is left when Err is set.
struct TargetOutcome {
  int64_t Removed = 0;     // items that left the disk
  int64_t Bytes = 0;       // their scanned bytes
  int64_t Skipped = 0;     // items gone before their turn, or left because the disk changed
  int64_t Added = 0;       // entries found that the plan never saw, left in place
  std::string SkipReason;  // why items were left behind (empty when they were only gone)
  std::optional<Error> Err;
  // Of a folder's items, the paths of those found gone before their turn
  // (they count in Skipped); items of a subfolder gone whole are not named.
  std::vector<std::string> Gone{};
};

// Test hooks of the removal. Both may be empty.
struct AnchorHooks {
  // Asked before each target; an error fails that target untouched.
  std::function<Status(const std::string& path, bool permanent)> Inject;
  // Called after each target that removed something, before the next one.
  std::function<void(const std::string& path)> AfterRemoval;
};

// One batch's removal. Roots are opened on first use and stay open until the
// object goes; a root that was removed or replaced afterwards does not matter.
class Anchor {
 public:
  virtual ~Anchor() = default;
  // Removes one planned target (to the trash, or outright for a permanent
  // batch) and reports what became of its items. A target whose AfterGone
  // path is still there (or cannot be looked at) is left, as skipped with
  // kItemStays.
  virtual TargetOutcome Remove(const PlanTarget& target) = 0;
  // Deletes the folders left empty on the way from each target up to (not
  // including) its root. Failures are ignored.
  virtual void Prune(const std::vector<PlanTarget>& targets) = 0;
  // Told, for each item about to move to a trash whose entries are named
  // here (our own freedesktop.org trash), where it goes, before it moves
  // (TrashIntent without a rule); an error leaves the item in place. A
  // system's trash that names its entries itself tells nothing.
  using WriteAhead = std::function<Status(const TrashIntent&)>;
  virtual void SetWriteAhead(WriteAhead ahead) { (void)ahead; }
};

// The running system's removal for a batch and its plan. journalDir is a
// folder of ours where a move to the trash notes what it is doing, so that a
// crash leaves nothing behind that the next clean cannot tidy.
std::unique_ptr<Anchor> OpenAnchor(const RuleBatch& batch, const PlanResult& plan,
                                   const std::string& journalDir, const AnchorHooks& hooks);

// Tidies what an earlier clean that stopped mid-way (a crash, a kill) left
// in the trash folders; called before a clean starts.
void RecoverInterruptedMoves(const std::string& journalDir);

}  // namespace tidyhawk::cleaner
