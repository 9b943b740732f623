// The last scan, kept for the clean that follows it, and the result of the
// clean that followed it (so that a page loaded again shows where it was).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "scanner/result.h"

namespace tidyhawk::services {

// Thread-safe (reader-writer lock around the reference only; a stored scan is
// never changed).
class ScanStore {
 public:
  // What FilesFor gives. `Rules` point into `Scan`, which keeps them alive.
  struct Files {
    std::shared_ptr<const scanner::Scan> Scan;
    std::vector<const scanner::RuleFiles*> Rules;
    bool Held = false;  // false when no scan is held
  };

  // Replaces the held scan, and forgets the last clean: it came before.
  void Put(std::shared_ptr<const scanner::Scan> scan);
  // Drops the held scan (the last clean stays).
  void Clear();
  // The held scan's summary; null when no scan is held.
  std::shared_ptr<const scanner::ScanResult> Summary() const;
  // Keeps the result of a clean that ended, as its "clean:complete" event
  // carried it, until the next Put.
  void PutClean(Json result);
  // The result of the last clean that ended since the last scan was stored;
  // none when no clean ended since.
  std::optional<Json> LastClean() const;
  // Changes the last clean's result in place, if there is one (a copy is
  // changed and put back, so readers keep seeing whole results).
  void UpdateClean(const std::function<void(Json&)>& change);
  // The files of each given rule that matched at least one file, in the given
  // order (an id given twice yields its entry twice; unknown ids are skipped).
  Files FilesFor(const std::vector<std::string>& ruleIds) const;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const scanner::Scan> scan_;  // guarded by mu_
  std::shared_ptr<const Json> clean_;          // guarded by mu_
};

}  // namespace tidyhawk::services
