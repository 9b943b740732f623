#include "scanner/keep.h"

#include <vector>

#include "scanner/keep_internal.h"
#include "trash/recycle_info.h"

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
      // An age of 0 filters nothing and is not shown.
      if (auto it = keep.MinAgeDays.find(line.RuleID); it != keep.MinAgeDays.end() && it->second > 0)
        line.MinAgeDays = it->second;
    }
  }
}

std::optional<std::time_t> BinTrashedAt(const std::string& path, const std::vector<std::string>& roots,
                                        platform::PathStyle style,
                                        const std::function<Result<std::string>(const std::string&)>& readFile) {
  const std::string clean = platform::Clean(path, style);
  const std::vector<std::string> cleanRoots = platform::CleanEach(roots, style);
  const std::string* root = platform::InnermostRoot(clean, cleanRoots, style);
  if (!root) return std::nullopt;
  // <sid>, then the item's own name, below the root.
  std::string_view rest = std::string_view(clean).substr(root->size());
  const auto isSep = [&](char c) { return c == '/' || (style == platform::PathStyle::kWindows && c == '\\'); };
  std::vector<std::string_view> parts;
  while (!rest.empty() && parts.size() < 2) {
    if (isSep(rest.front())) {
      rest.remove_prefix(1);
      continue;
    }
    size_t cut = 0;
    while (cut < rest.size() && !isSep(rest[cut])) ++cut;
    parts.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  if (parts.size() < 2) return std::nullopt;
  const std::string_view name = parts[1];
  if (name.size() < 3 || name[0] != '$' || (name[1] != 'R' && name[1] != 'r' && name[1] != 'I' && name[1] != 'i'))
    return std::nullopt;
  const std::string folder = platform::Join(*root, parts[0], style);
  const std::string record = platform::Join(folder, "$I" + std::string(name.substr(2)), style);
  auto bytes = readFile(record);
  if (!bytes) return std::nullopt;
  auto info = trash::ParseRecycleInfo(*bytes);
  if (!info) return std::nullopt;
  return info->Deleted;
}

}  // namespace tidyhawk::scanner
