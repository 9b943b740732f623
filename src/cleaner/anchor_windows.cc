// Removal on Windows. The Recycle Bin takes paths, not handles, so each
// target's way down from its root is checked just before the removal: every
// folder on the way, and the target itself, is read without following a
// reparse point (link, junction, mount point), and the removal is refused
// when one of them is a reparse point or changed kind. Outright deletion
// never follows a reparse point met inside a folder (remove_windows.cc).
#include <algorithm>

#include <fmt/format.h>

#include "cleaner/anchor.h"
#include "cleaner/plan_internal.h"
#include "platform/pathlex.h"
#include "cleaner/remove.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "trash/trash.h"

#include <windows.h>

namespace tidyhawk::cleaner {

namespace {


DWORD attributesOf(const std::string& path) {
  return GetFileAttributesW(platform::SystemPath(platform::Widen(path)).c_str());
}

class WindowsAnchor final : public Anchor {
 public:
  WindowsAnchor(const RuleBatch& batch, const AnchorHooks& hooks)
      : permanent_(batch.Permanent), roots_(platform::CleanEach(batch.Roots, PathStyle::kWindows)), hooks_(hooks) {}

  TargetOutcome Remove(const PlanTarget& t) override {
    TargetOutcome out;
    std::string_view changed;
    bool gone = false;
    // Planning asks for this only for a freedesktop trash: never met here,
    // and left in place if it were.
    if (!t.AfterGone.empty()) return skip(out, t, false, kItemStays);
    if (!checkWay(t.Path, changed, gone)) return skip(out, t, gone, changed);
    const DWORD attrs = attributesOf(t.Path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return skip(out, t, true, {});
    const bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return skip(out, t, false, t.Dir ? kDirIsLink : kFileIsLink);
    if (dir != t.Dir) return skip(out, t, false, t.Dir ? kDirNotDir : kFileIsDir);
    if (hooks_.Inject) {
      if (Status s = hooks_.Inject(t.Path, permanent_); !s) {
        out.Err = s.error();
        return out;
      }
    }
    Status removed = Ok();
    if (permanent_) {
      removed = RemoveAll(t.Path);
    } else {
      trash::TrashResult r = trash::MoveToTrash({t.Path});
      if (!r.Failures.empty()) removed = Fail(std::move(r.Failures.front().Err));
    }
    if (!removed) {
      if (removed.error().IsNotFound()) return skip(out, t, true, {});
      out.Err = removed.error();
      return out;
    }
    out.Removed = t.Files;
    out.Bytes = t.Bytes;
    if (hooks_.AfterRemoval) hooks_.AfterRemoval(t.Path);
    return out;
  }

  void Prune(const std::vector<PlanTarget>& targets) override {
    std::vector<std::string> candidates;
    PathSet seen;
    for (const PlanTarget& t : targets) {
      std::string dir = platform::ParentDir(t.Path, PathStyle::kWindows);
      while (platform::InnermostRoot(dir, roots_, PathStyle::kWindows) &&
             std::find(roots_.begin(), roots_.end(), dir) == roots_.end() && seen.insert(dir).second) {
        candidates.push_back(dir);
        dir = platform::ParentDir(dir, PathStyle::kWindows);
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
      return platform::PathDepth(a, PathStyle::kWindows) > platform::PathDepth(b, PathStyle::kWindows);
    });
    for (const std::string& dir : candidates) {
      std::string_view changed;
      bool gone = false;
      if (!checkWay(dir, changed, gone)) continue;
      const DWORD attrs = attributesOf(dir);
      if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      (void)RemoveEmptyDir(dir);
    }
  }

 private:
  static TargetOutcome& skip(TargetOutcome& out, const PlanTarget& t, bool gone, std::string_view reason) {
    out.Skipped = t.Files;
    if (!gone) out.SkipReason = reason;
    return out;
  }

  // Reads every folder between the target's root and the target (both
  // excluded): false with the reason when one is a reparse point, is no
  // folder, or is missing (gone).
  bool checkWay(const std::string& path, std::string_view& changed, bool& gone) const {
    const std::string* root = platform::InnermostRoot(path, roots_, PathStyle::kWindows);
    if (!root) {
      gone = true;
      return false;
    }
    std::vector<std::string> way;
    for (std::string dir = platform::ParentDir(path, PathStyle::kWindows); dir != *root && dir.size() > root->size();
         dir = platform::ParentDir(dir, PathStyle::kWindows))
      way.push_back(dir);
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
      const DWORD attrs = attributesOf(*it);
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        gone = true;
        return false;
      }
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        changed = kWayIsLink;
        return false;
      }
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        changed = kWayNotDir;
        return false;
      }
    }
    return true;
  }

  const bool permanent_;
  const std::vector<std::string> roots_;
  const AnchorHooks& hooks_;
};

}  // namespace

std::unique_ptr<Anchor> OpenAnchor(const RuleBatch& batch, const PlanResult&, const std::string&,
                                   const AnchorHooks& hooks) {
  return std::make_unique<WindowsAnchor>(batch, hooks);
}

void RecoverInterruptedMoves(const std::string&) {}

}  // namespace tidyhawk::cleaner
