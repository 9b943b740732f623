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
#include "match/glob.h"
#include "scanner/result.h"

namespace tidyhawk::scanner {

// The error a walk or a scan returns once its context is cancelled.
Error CancelledError();

// Reads a maximum age: "7d" (whole days, optional sign, lower-case "d") or a
// duration such as "72h", "1h30m", "1.5h", "90m" (units ns, us, µs, ms, s,
// m, h; "0" alone is zero). White space around the text is ignored; empty
// text is zero. Fails on anything else, and on values beyond the range of a
// signed 64-bit count of nanoseconds.
Result<std::chrono::nanoseconds> ParseMaxAge(std::string_view text);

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

}  // namespace tidyhawk::scanner
