/*
 * Chooses the rule files to offer by running their detection checks against the disk and the
 * search path. DetectInstalled passes checks to CheckDetection, which answers "which" and
 * "path_exists" itself and looks other kinds up in the strategy table. ProgramExists, the function
 * meant for that table, leads back to PathExists.
 */
#include "detector/detector.h"

#include "detector/lookup.h"
#include "platform/paths.h"

namespace tidyhawk::detector {

const StrategyTable& strategies() {
  // A static local is initialised once even when several threads arrive together, so readers need
  // no lock while the table stays unchanged.
  static const StrategyTable table = [] {
    StrategyTable t;
    RegisterStrategies(t);
    return t;
  }();
  return table;
}

std::vector<rules::RuleFile> AppDetector::DetectInstalled(const std::vector<rules::RuleFile>& files) const {
  std::vector<rules::RuleFile> offered;
  for (const auto& file : files) {
    if (file.Type == "core") {
      offered.push_back(file);
      continue;
    }
    if (!file.App) continue;
    for (const auto& check : file.App->Detection) {
      if (CheckDetection(check)) {
        offered.push_back(file);
        // Without the break, a file with two successful checks would be offered twice.
        break;
      }
    }
  }
  return offered;
}

bool CheckDetection(const rules::Detection& check) {
  if (check.Type == "which") {
    if (check.Value.empty()) return false;
    return LookPath(check.Value, [](std::string_view n) { return platform::GetEnv(n); }).has_value();
  }
  if (check.Type == "path_exists") return PathExists(check.Path);
  if (check.Type.empty()) return false;
  const auto& table = strategies();
  auto it = table.find(check.Type);
  return it != table.end() && it->second(check);
}

bool PathExists(std::string_view path) {
  if (path.empty()) return false;
  // A path that cannot be expanded to an absolute one (no home folder, an
  // unset variable) names nothing here.
  auto expanded = platform::ExpandPath(path);
  if (!expanded) return false;
  return EntryExists(*expanded);
}

bool ProgramExists(const rules::Detection& check) { return !check.Path.empty() && PathExists(check.Path); }

}  // namespace tidyhawk::detector
