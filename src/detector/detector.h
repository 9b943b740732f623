// Detection of installed applications: which rule files to offer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace tidyhawk::detector {

// One check operation of the strategy table.
using CheckFunc = std::function<bool(const rules::Detection&)>;
using StrategyTable = std::map<std::string, CheckFunc, std::less<>>;

// The detection kinds that differ between systems, filled once on first use
// by the running system's RegisterStrategies and never changed afterwards.
// Thread-safe.
const StrategyTable& strategies();

// Stateless; one instance serves the whole program and any number of threads.
class AppDetector {
 public:
  // The files to offer, in their input order: every "core" file, and each
  // other file whose application block has a check that answers yes (checks
  // run in order, stopping at the first yes). Looks at the disk and the
  // search path on every call; never fails.
  std::vector<rules::RuleFile> DetectInstalled(const std::vector<rules::RuleFile>& files) const;
};

// One check: "which" (search path), "path_exists", or a kind of the strategy
// table. Kinds are compared exactly; an unknown or empty kind answers no.
bool CheckDetection(const rules::Detection& check);

// True when the path, expanded with platform::ExpandPath, names an existing
// entry of any type (links followed). Empty paths and every error answer no.
bool PathExists(std::string_view path);

// "program_exists": a non-empty path for which PathExists answers yes.
bool ProgramExists(const rules::Detection& check);

// Adds the running system's entries; called once when the table is built.
void RegisterStrategies(StrategyTable& table);

}  // namespace tidyhawk::detector
