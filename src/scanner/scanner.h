// The scan engine: walks every target of every rule, several rules at once,
// and assembles the matches into a summary and the files per rule.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "rules/rule.h"
#include "scanner/keep.h"
#include "scanner/progress.h"
#include "scanner/result.h"
#include "scanner/walker.h"

namespace tidyhawk::scanner {

class Engine {
 public:
  // `walker` serves every task; the default is the real target walker.
  explicit Engine(std::shared_ptr<const Walker> walker = std::make_shared<Walker>())
      : walker_(std::move(walker)) {}

  // Runs one scan of `rules` (the rules to scan, each with its targets) using
  // the targets filed under `osKey` ("linux", "windows"); rules without such
  // targets are left out. `categories` maps a rule id to its category
  // ("other" when missing). `progress` may be empty; it is called with the
  // first report, the (throttled) report of each finished rule and the final
  // report, never two at once, from the caller's or a task's thread.
  //
  // A cancelled `ctx` is not an error: the partial scan comes back with
  // Cancelled set. Fails only when a task fails while `ctx` is not
  // cancelled. The returned scan belongs to the caller.
  Result<scanner::Scan> Scan(const Context::Ptr& ctx, const std::vector<rules::Rule>& rules,
                             const std::map<std::string, std::string>& categories,
                             std::string_view osKey, const ScanProgressCallback& progress) const;

  // Sets how many rule tasks may run at once (0 or less: the engine
  // chooses). Read at the start of each scan.
  Engine& WithParallelism(int n) {
    maxParallel_.store(n, std::memory_order_relaxed);
    return *this;
  }

  // What the next scans leave out (exclusions, age filters); null: nothing.
  // Read at the start of each scan.
  Engine& WithKeep(std::shared_ptr<const KeepSettings> keep) {
    std::lock_guard lock(keepMu_);
    keep_ = std::move(keep);
    return *this;
  }

  // Lets targets below a rule that takes every file of one folder be read
  // off that rule's walk instead of walking them again (on by default).
  Engine& WithSharedWalks(bool on) {
    sharedWalks_ = on;
    return *this;
  }

  // The number of rule tasks allowed at once: the set parallelism when
  // positive, otherwise twice the logical processors but at least 4.
  int Concurrency() const { return ConcurrencyFor(maxParallel_.load(std::memory_order_relaxed), Processors()); }
  static int ConcurrencyFor(int maxParallel, int processors) {
    if (maxParallel > 0) return maxParallel;
    return processors * 2 < 4 ? 4 : processors * 2;
  }
  static int Processors();

 private:
  std::shared_ptr<const Walker> walker_;
  std::atomic<int> maxParallel_{0};
  bool sharedWalks_ = true;
  mutable std::mutex keepMu_;
  std::shared_ptr<const KeepSettings> keep_;  // guarded by keepMu_
};

}  // namespace tidyhawk::scanner
