#include "cleaner/plan.h"

#include <algorithm>
#include <string_view>

#include "platform/pathlex.h"
#include "scanner/exclusions.h"
#include "scanner/keep.h"

namespace tidyhawk::cleaner {

void to_json(Json& j, const Item& item) { j = Json{{"path", item.Path}, {"size", item.Size}}; }

void from_json(const Json& j, Item& item) {
  j.at("path").get_to(item.Path);
  j.at("size").get_to(item.Size);
}

namespace {

// A name as a folder listing gives it: joining it needs no cleaning.
bool plainName(std::string_view name, PathStyle style) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (platform::IsSeparator(c, style)) return false;
  return true;
}

std::vector<PlanTarget> collapseClean(const ItemMap& itemMap, const std::vector<std::string>& rootList,
                                  PathStyle style, const PlanDisk& disk);

// Tells whether the way from a target's innermost root down to the target
// passes through a link. Answers per folder are remembered for the run, so a
// folder shared by many targets is read once.
class LinkGuard {
 public:
  LinkGuard(const std::vector<std::string>& roots, PathStyle style, const PlanDisk& disk)
      : roots_(roots), style_(style), disk_(disk) {}

  bool clear(const std::string& target) {
    const std::string* root = platform::InnermostRoot(target, roots_, style_);
    if (!root) return false;
    return dirClear(platform::ParentDir(target, style_), *root);
  }

 private:
  // REQUIRES: dir is root or lies under it.
  bool dirClear(const std::string& dir, const std::string& root) {
    if (dir == root) return true;
    if (auto it = known_.find(dir); it != known_.end()) return it->second;
    std::string up = platform::ParentDir(dir, style_);
    // A status that cannot be read is let through: the removal will meet the
    // same refusal and report it.
    bool ok = up != dir && disk_.KindOf(dir) != EntryKind::kLink && dirClear(up, root);
    known_.emplace(dir, ok);
    return ok;
  }

  const std::vector<std::string>& roots_;
  const PathStyle style_;
  const PlanDisk& disk_;
  std::unordered_map<std::string, bool> known_;
};

}  // namespace

void SortTargets(std::vector<PlanTarget>& targets) {
  // std::string orders by char_traits<char>, which compares bytes unsigned.
  std::sort(targets.begin(), targets.end(),
            [](const PlanTarget& a, const PlanTarget& b) { return a.Path < b.Path; });
}

PlanResult PlanBatch(const RuleBatch& batch) { return PlanBatch(batch, platform::NativeStyle(), SystemDisk()); }

PlanResult PlanBatch(const RuleBatch& batch, PathStyle style, const PlanDisk& disk) {
  PlanResult out;
  const std::vector<std::string> roots = platform::CleanEach(batch.Roots, style);

  // A pattern naming no path here (its variable unset) keeps nothing here.
  std::vector<std::string> unexpanded;
  auto exclusions = scanner::Exclusions::Compile(
      batch.Exclusions, style, [](std::string_view n) { return platform::GetEnv(n); }, &unexpanded,
      &batch.ExclusionsResolved, disk.RealPath);
  if (!exclusions) {
    // What the user keeps cannot be told apart: nothing of the batch goes.
    for (const auto& item : batch.Items) out.Refused.push_back(item.Path);
    return out;
  }
  const bool keeping = !exclusions->empty();

  // Items of one folder share every folder above them: each is matched once,
  // by the path the scan reached it by and by its real location.
  scanner::Exclusions::Memo memo(*exclusions);
  const scanner::Exclusions::RootSpellings spellings =
      keeping ? scanner::Exclusions::RootSpellings(roots, style, disk.RealPath)
              : scanner::Exclusions::RootSpellings();
  auto excluded = [&memo, &spellings](std::string_view path) { return memo.Excludes(path, spellings); };

  enum : uint8_t { kKept, kExcluded, kRefused };
  std::vector<std::string> cleanPaths;
  std::vector<uint8_t> fate;
  cleanPaths.reserve(batch.Items.size());
  fate.reserve(batch.Items.size());
  std::vector<std::string> left;  // excluded items, sorted: what an item of a trash may hold
  for (const auto& item : batch.Items) {
    std::string clean = platform::Clean(item.Path, style);
    if (keeping && excluded(clean)) {
      fate.push_back(kExcluded);
      left.push_back(clean);
    } else {
      fate.push_back(platform::UnderAnyRoot(clean, roots, style) ? kKept : kRefused);
    }
    cleanPaths.push_back(std::move(clean));
  }
  if (keeping) {
    // A restore record stays with an item that an exclusion keeps, whole or
    // in part.
    std::sort(left.begin(), left.end());
    for (size_t i = 0; i < fate.size(); ++i) {
      if (fate[i] != kKept) continue;
      auto owner = scanner::TrashItemOfRecord(cleanPaths[i], style);
      if (!owner) continue;
      bool keep = excluded(*owner);
      if (!keep) {
        owner->push_back(platform::Separator(style));
        const auto below = std::lower_bound(left.begin(), left.end(), *owner);
        keep = below != left.end() && below->starts_with(*owner);
      }
      if (keep) fate[i] = kExcluded;
    }
  }
  ItemMap kept;
  kept.reserve(batch.Items.size());
  for (size_t i = 0; i < fate.size(); ++i) {
    const Item& item = batch.Items[i];
    if (fate[i] == kExcluded)
      out.Excluded.push_back(item.Path);
    else if (fate[i] == kKept)
      kept.insert_or_assign(std::move(cleanPaths[i]), Item{{}, item.Size});  // the key is the path
    else
      out.Refused.push_back(item.Path);
  }
  cleanPaths.clear();

  PlanDisk collapseDisk = disk;
  if (batch.Permanent) collapseDisk.CanUnlink = nullptr;
  // A folder is taken whole only when nothing below it on disk is excluded
  // (its listing is read as the collapse reads it), and never when it holds
  // restore records: each of those waits for its own item.
  collapseDisk.ListDir = [&disk, &excluded, keeping, style](const std::string& dir) -> Result<std::vector<std::string>> {
    if (keeping && excluded(dir)) return Fail("excluded folder");
    auto names = disk.ListDir(dir);
    if (!names) return names;
    for (const auto& name : *names) {
      if (!keeping && !name.ends_with(scanner::kTrashInfoSuffix)) continue;
      const std::string entry = platform::JoinWithSeparator(dir, name, style);
      if (keeping && excluded(entry)) return Fail("holds an excluded entry");
      if (scanner::TrashItemOfRecord(entry, style)) return Fail("holds restore records");
    }
    return names;
  };
  std::vector<PlanTarget> targets = collapseClean(kept, roots, style, collapseDisk);

  // The last guard before removal: collapse only builds targets under a root,
  // but the plan is what gets removed, so it is checked on its own terms.
  LinkGuard guard(roots, style, disk);
  out.Targets.reserve(targets.size());
  for (auto& t : targets) {
    bool ok = platform::UnderAnyRoot(t.Path, roots, style) && guard.clear(t.Path) && !(keeping && excluded(t.Path));
    // An item that is a folder now (a file replaced since the scan) would take
    // unmatched files with it. Collapsed folders were listed just now.
    if (ok && kept.contains(t.Path) && disk.KindOf(t.Path) == EntryKind::kDir) ok = false;
    // The removal takes a folder whole only while it is this very folder.
    if (ok && t.Dir && disk.IdOf) t.Id = disk.IdOf(t.Path);
    if (ok && !t.Dir)
      if (auto owner = scanner::TrashItemOfRecord(t.Path, style)) t.AfterGone = std::move(*owner);
    if (ok)
      out.Targets.push_back(std::move(t));
    else
      out.Refused.push_back(std::move(t.Path));
  }
  out.Items = std::move(kept);
  return out;
}

std::vector<PlanTarget> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots) {
  return Collapse(items, roots, platform::NativeStyle(), SystemDisk());
}

std::vector<PlanTarget> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots,
                             PathStyle style, const PlanDisk& disk) {
  ItemMap itemMap;
  itemMap.reserve(items.size());
  for (const auto& item : items) itemMap.insert_or_assign(platform::Clean(item.Path, style), Item{{}, item.Size});
  return collapseClean(itemMap, platform::CleanEach(roots, style), style, disk);
}

namespace {

std::vector<PlanTarget> collapseClean(const ItemMap& itemMap, const std::vector<std::string>& rootList,
                                  PathStyle style, const PlanDisk& disk) {
  const PathSet rootSet(rootList.begin(), rootList.end());
  const PathSet covered = FullyCoveredDirs(itemMap, rootList, rootSet, style, disk);

  std::vector<PlanTarget> targets;
  std::unordered_map<std::string_view, PlanTarget> groups;  // keys view into `covered`
  // Files of one folder share their answer: remembered per folder, with
  // views into the item paths and into `covered`, which outlive the map.
  std::unordered_map<std::string_view, std::string_view> topOf;
  for (const auto& [path, item] : itemMap) {
    std::string_view top;
    const auto dir = platform::ParentView(path, style);
    if (auto known = dir ? topOf.find(*dir) : topOf.end(); known != topOf.end()) {
      top = known->second;
    } else {
      const std::string found = HighestCoveredAncestor(path, covered, style);
      if (!found.empty()) top = *covered.find(found);
      if (dir) topOf.emplace(*dir, top);
    }
    if (top.empty()) {
      targets.push_back(PlanTarget{path, 1, item.Size});
      continue;
    }
    auto [it, inserted] = groups.try_emplace(top);
    if (inserted) {
      it->second.Path = top;
      it->second.Dir = true;
    }
    it->second.Files++;
    it->second.Bytes += item.Size;
  }
  for (auto& [_, group] : groups) targets.push_back(std::move(group));
  SortTargets(targets);
  return targets;
}

}  // namespace

PathSet FullyCoveredDirs(const ItemMap& items, const std::vector<std::string>& cleanRootList,
                         const PathSet& rootSet, PathStyle style, const PlanDisk& disk) {
  PathSet candidates;
  for (const auto& [path, _] : items) {
    // Most files share their folder with one already seen.
    if (auto v = platform::ParentView(path, style); v && (candidates.contains(*v) || rootSet.contains(*v))) continue;
    std::string dir = platform::ParentDir(path, style);
    while (!candidates.contains(dir) && !rootSet.contains(dir)) {
      std::string up = platform::ParentDir(dir, style);
      if (up == dir || !platform::UnderAnyRoot(dir, cleanRootList, style)) break;
      candidates.insert(dir);
      dir = std::move(up);
    }
  }

  std::vector<std::pair<int, const std::string*>> order;
  order.reserve(candidates.size());
  for (const auto& dir : candidates) order.emplace_back(platform::PathDepth(dir, style), &dir);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  PathSet covered;
  std::string entry;
  for (const auto& [_, dir] : order) {
    auto names = disk.ListDir(*dir);
    if (!names || names->empty()) continue;
    bool all = true;
    const bool simpleJoin = platform::IsClean(*dir, style) && !platform::IsVolumeTop(*dir, style);
    for (const auto& name : *names) {
      if (simpleJoin && plainName(name, style)) {
        entry.assign(*dir).push_back(platform::Separator(style));
        entry.append(name);
      } else {
        entry = platform::JoinWithSeparator(*dir, name, style);
      }
      if (!items.contains(entry) && !covered.contains(entry)) {
        all = false;
        break;
      }
    }
    if (all && (!disk.CanUnlink || disk.CanUnlink(*dir))) covered.insert(*dir);
  }
  return covered;
}

std::string HighestCoveredAncestor(const std::string& cleanFilePath, const PathSet& covered,
                                   PathStyle style) {
  // Folders are views into the path; the rare one that is not a plain cut
  // is held in one of two strings, taken in turn so that the folder being
  // looked at is never overwritten.
  std::string held[2];
  int turn = 0;
  auto up = [&](std::string_view d) -> std::string_view {
    if (auto v = platform::ParentView(d, style)) return *v;
    turn ^= 1;
    held[turn] = platform::ParentDir(d, style);
    return held[turn];
  };
  std::string_view dir = up(cleanFilePath);
  if (!covered.contains(dir)) return {};
  for (;;) {
    const std::string_view next = up(dir);
    if (next == dir || !covered.contains(next)) return std::string(dir);
    dir = next;
  }
}

}  // namespace tidyhawk::cleaner
