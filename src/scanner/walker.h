// The target walker: lists the files below one target folder that match the
// target's pattern, minimum size and maximum age.
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "rules/rule.h"
#include "scanner/glob.h"
#include "scanner/result.h"

namespace tidyhawk::scanner {

// The error a walk or a scan returns once its context is cancelled.
Error CancelledError();

// Reads a maximum age: "7d" (whole days, optional sign, lower-case "d") or a
// duration such as "72h", "1h30m", "1.5h", "90m" (units ns, us, µs, ms, s,
// m, h; "0" alone is zero). White space around the text is ignored; empty
// text is zero. Fails on anything else, and on values beyond the range of a
// signed 64-bit count of nanoseconds.
Result<std::chrono::nanoseconds> parseMaxAge(std::string_view text);

// Holds no state: one instance serves every task of every scan, from any
// number of threads at once.
class Walker {
 public:
  virtual ~Walker() = default;

  // Walks the tree below `root` (its expanded target folder) on 4 to 32
  // worker threads and returns every regular file whose path relative to
  // `root` matches `target.Pattern` (case-blind; empty matches everything)
  // and passes `target.MinSize` and `target.MaxAge`. Links are never
  // followed below the root and never returned; folders that cannot be read
  // are skipped with their contents. The list has no order.
  //
  // Fails with the root's status error (nothing walked) when `root` cannot
  // be reached, with the pattern's error when it does not compile, and with
  // CancelledError() and no list once `ctx` is cancelled.
  virtual Result<FileList> Walk(const Context::Ptr& ctx, const std::string& root,
                                const rules::Target& target) const;

  // The number of worker threads of one walk: the processors this process
  // may use, clamped to [4, 32].
  static int Workers();
};

// What one walk looks for; read-only while the walk runs.
struct WalkPlan {
  const Context* ctx = nullptr;
  const Glob* glob = nullptr;  // none: every regular file matches
  int maxDepth = -1;           // deepest folder level worth listing; -1: no limit
  int64_t minSize = 0;         // > 0: smaller files are left out
  std::optional<std::chrono::system_clock::time_point> cutoff;  // later mtimes are left out
  int workers = 4;
};

// A folder on a walk's way down from its root. It enters the output's folder
// table the first time a match is found at or below it.
struct FolderNode {
  std::shared_ptr<FolderNode> parent;  // none at the root
  size_t end = 0;  // the folder's path is the first `end` bytes of any path below it
  uint32_t index = FileList::kNoFolder;  // in the output; guarded by the walk's output lock
};

// Puts `node`, and the folders above it not there yet, into `out`'s folder
// table and returns its index. `path` is the path of `node`'s folder (or of
// one below it). The caller holds the lock that guards `out` and the nodes.
uint32_t EnterFolder(FileList& out, FolderNode& node, std::string_view path);

// Platform part: reads the status of `root` (following a link), then walks
// the tree below it with `plan` and appends the matches to `out`. Fails with
// "stat <root>: <cause>" when the root cannot be reached, or with
// CancelledError() once the context is cancelled (`out` is then incomplete).
// A root that is not a folder yields nothing.
Status walkTree(const WalkPlan& plan, const std::string& root, FileList& out);

}  // namespace tidyhawk::scanner
