#include "scanner/keep.h"

#include <vector>

#include "scanner/keep_internal.h"

namespace tidyhawk::scanner {

void ApplyKeep(Scan& scan, const KeepSettings& keep) {
  const std::time_t now = keep.Now != 0 ? keep.Now : std::time(nullptr);
  std::map<std::string, ExcludedFiles> excluded;
  for (auto& [id, rf] : scan.Files) {
    const auto age = keep.MinAgeDays.find(id);
    const bool aged = age != keep.MinAgeDays.end() && age->second > 0;
    if (keep.Exclude.empty() && !aged) continue;
    const std::time_t newest = aged ? now - static_cast<std::time_t>(age->second) * 86400 : 0;
    const bool trash = id == kTrashRuleID;
    ExcludedFiles& ex = excluded[id];
    std::vector<bool> kept(rf.Files.size(), true);
    bool any = false;
    for (size_t i = 0; i < rf.Files.size(); ++i) {
      const std::string path = rf.Files.PathAt(i);
      if (keep.Exclude.Excludes(path)) {
        kept[i] = false;
        ex.FileCount++;
        ex.TotalSize += rf.Files.SizeAt(i);
      } else if (aged) {
        const auto when = trash ? TrashedAt(path, rf.Roots) : ModifiedAt(path);
        kept[i] = when && *when <= newest;
      }
      any = any || !kept[i];
    }
    if (any) rf.Files.Keep(kept);
  }
  for (auto& [_, lines] : scan.Summary->Categories) {
    for (RuleSummary& line : lines) {
      if (auto it = excluded.find(line.RuleID); it != excluded.end()) line.Excluded = it->second;
      if (auto it = keep.MinAgeDays.find(line.RuleID); it != keep.MinAgeDays.end()) line.MinAgeDays = it->second;
    }
  }
}

}  // namespace tidyhawk::scanner
