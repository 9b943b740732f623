// The last scan, kept for the clean that follows it.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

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

  // Replaces the held scan.
  void Put(std::shared_ptr<const scanner::Scan> scan);
  // Drops the held scan.
  void Clear();
  // The files of each given rule that matched at least one file, in the given
  // order (an id given twice yields its entry twice; unknown ids are skipped).
  Files FilesFor(const std::vector<std::string>& ruleIds) const;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const scanner::Scan> scan_;  // guarded by mu_
};

}  // namespace tidyhawk::services
