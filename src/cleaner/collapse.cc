#include "cleaner/collapse.h"

#include <algorithm>

namespace tidyhawk::cleaner {

void to_json(Json& j, const Item& item) { j = Json{{"path", item.Path}, {"size", item.Size}}; }

void from_json(const Json& j, Item& item) {
  j.at("path").get_to(item.Path);
  j.at("size").get_to(item.Size);
}

namespace {

// Tells whether the way from a target's innermost root down to the target
// passes through a link. Answers per folder are remembered for the run, so a
// folder shared by many targets is read once.
class LinkGuard {
 public:
  LinkGuard(const std::vector<std::string>& roots, PathStyle style, const PlanDisk& disk)
      : roots_(roots), style_(style), disk_(disk) {}

  bool clear(const std::string& target) {
    const std::string* root = innermostRoot(target, roots_, style_);
    if (!root) return false;
    return dirClear(parentDir(target, style_), *root);
  }

 private:
  // REQUIRES: dir is root or lies under it.
  bool dirClear(const std::string& dir, const std::string& root) {
    if (dir == root) return true;
    if (auto it = known_.find(dir); it != known_.end()) return it->second;
    std::string up = parentDir(dir, style_);
    // A status that cannot be read is let through: the removal will meet the
    // same refusal and report it.
    bool ok = up != dir && disk_.kindOf(dir) != EntryKind::kLink && dirClear(up, root);
    known_.emplace(dir, ok);
    return ok;
  }

  const std::vector<std::string>& roots_;
  const PathStyle style_;
  const PlanDisk& disk_;
  std::unordered_map<std::string, bool> known_;
};

}  // namespace

void sortTargets(std::vector<Target>& targets) {
  // std::string orders by char_traits<char>, which compares bytes unsigned.
  std::sort(targets.begin(), targets.end(),
            [](const Target& a, const Target& b) { return a.Path < b.Path; });
}

PlanResult plan(const RuleBatch& batch) { return plan(batch, platform::NativeStyle(), SystemDisk()); }

PlanResult plan(const RuleBatch& batch, PathStyle style, const PlanDisk& disk) {
  PlanResult out;
  const std::vector<std::string> roots = cleanRoots(batch.Roots, style);

  std::vector<Item> kept;
  PathSet keptPaths;
  kept.reserve(batch.Items.size());
  for (const auto& item : batch.Items) {
    std::string clean = cleanPath(item.Path, style);
    if (underAnyRoot(clean, roots, style)) {
      kept.push_back(item);
      keptPaths.insert(std::move(clean));
    } else {
      out.Refused.push_back(item.Path);
    }
  }

  std::vector<Target> targets = Collapse(kept, roots, style, disk);

  // The last guard before removal: collapse only builds targets under a root,
  // but the plan is what gets removed, so it is checked on its own terms.
  LinkGuard guard(roots, style, disk);
  out.Targets.reserve(targets.size());
  for (auto& t : targets) {
    bool ok = underAnyRoot(t.Path, roots, style) && guard.clear(t.Path);
    // An item that is a folder now (a file replaced since the scan) would take
    // unmatched files with it. Collapsed folders were listed just now.
    if (ok && keptPaths.contains(t.Path) && disk.kindOf(t.Path) == EntryKind::kDir) ok = false;
    if (ok)
      out.Targets.push_back(std::move(t));
    else
      out.Refused.push_back(std::move(t.Path));
  }
  return out;
}

std::vector<Target> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots) {
  return Collapse(items, roots, platform::NativeStyle(), SystemDisk());
}

std::vector<Target> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots,
                             PathStyle style, const PlanDisk& disk) {
  ItemMap itemMap;
  itemMap.reserve(items.size());
  for (const auto& item : items) itemMap.insert_or_assign(cleanPath(item.Path, style), item);

  const std::vector<std::string> rootList = cleanRoots(roots, style);
  const PathSet rootSet(rootList.begin(), rootList.end());
  const PathSet covered = fullyCoveredDirs(itemMap, rootList, rootSet, style, disk);

  std::vector<Target> targets;
  std::unordered_map<std::string, Target> groups;
  for (const auto& [path, item] : itemMap) {
    std::string top = highestCoveredAncestor(path, covered, style);
    if (top.empty()) {
      targets.push_back(Target{path, 1, item.Size});
      continue;
    }
    auto [it, inserted] = groups.try_emplace(top);
    if (inserted) it->second.Path = top;
    it->second.Files++;
    it->second.Bytes += item.Size;
  }
  for (auto& [_, group] : groups) targets.push_back(std::move(group));
  sortTargets(targets);
  return targets;
}

PathSet fullyCoveredDirs(const ItemMap& items, const std::vector<std::string>& cleanRootList,
                         const PathSet& rootSet, PathStyle style, const PlanDisk& disk) {
  PathSet candidates;
  for (const auto& [path, _] : items) {
    std::string dir = parentDir(path, style);
    while (!candidates.contains(dir) && !rootSet.contains(dir)) {
      std::string up = parentDir(dir, style);
      if (up == dir || !underAnyRoot(dir, cleanRootList, style)) break;
      candidates.insert(dir);
      dir = std::move(up);
    }
  }

  std::vector<std::pair<int, const std::string*>> order;
  order.reserve(candidates.size());
  for (const auto& dir : candidates) order.emplace_back(pathDepth(dir, style), &dir);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  PathSet covered;
  for (const auto& [_, dir] : order) {
    auto names = disk.listDir(*dir);
    if (!names || names->empty()) continue;
    bool all = true;
    for (const auto& name : *names) {
      std::string entry = joinPath(*dir, name, style);
      if (!items.contains(entry) && !covered.contains(entry)) {
        all = false;
        break;
      }
    }
    if (all) covered.insert(*dir);
  }
  return covered;
}

std::string highestCoveredAncestor(const std::string& cleanFilePath, const PathSet& covered,
                                   PathStyle style) {
  std::string dir = parentDir(cleanFilePath, style);
  if (!covered.contains(dir)) return {};
  for (;;) {
    std::string up = parentDir(dir, style);
    if (up == dir || !covered.contains(up)) return dir;
    dir = std::move(up);
  }
}

}  // namespace tidyhawk::cleaner
