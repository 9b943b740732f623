#include "cleaner/plan.h"
#include "cleaner/plan_internal.h"

#include <algorithm>
#include <string_view>

#include "platform/pathlex.h"
#include "match/exclusions.h"
#include "trash/record_path.h"

namespace tidyhawk::cleaner {

void to_json(Json& j, const Item& item) { j = Json{{"path", item.Path}, {"size", item.Size}}; }

void from_json(const Json& j, Item& item) {
  j.at("path").get_to(item.Path);
  j.at("size").get_to(item.Size);
}

namespace {

// The folder part of a clean path when the path is that folder, a separator
// and a name.
std::optional<std::string_view> folderPart(std::string_view cleanPath, PathStyle style) {
  auto dir = platform::ParentView(cleanPath, style);
  if (!dir || dir->size() + 1 >= cleanPath.size() || !platform::IsSeparator(cleanPath[dir->size()], style))
    return std::nullopt;
  return dir;
}

bool byName(const ItemIndex::Entry& a, const ItemIndex::Entry& b) { return a.Name < b.Name; }

// Sorts [first, last) by name and keeps, of equal ones, the one added last,
// at the front; gives how many are kept.
size_t sortKeepingLast(ItemIndex::Entry* first, ItemIndex::Entry* last) {
  std::stable_sort(first, last, byName);
  const size_t n = static_cast<size_t>(last - first);
  size_t kept = 0;
  for (size_t i = 0; i < n; i++) {
    if (i + 1 < n && first[i + 1].Name == first[i].Name) continue;  // a later one follows
    first[kept++] = first[i];
  }
  return kept;
}

}  // namespace

const ItemIndex::Entry* ItemIndex::Folder::Find(std::string_view name) const {
  auto it = std::lower_bound(Entries.begin(), Entries.end(), name,
                             [](const Entry& e, std::string_view n) { return e.Name < n; });
  return it != Entries.end() && it->Name == name ? &*it : nullptr;
}

std::string ItemIndex::Folder::PathOf(const Entry& e) const {
  std::string out;
  out.reserve(Path.size() + 1 + e.Name.size());
  out.append(Path).push_back(Separator);
  out.append(e.Name);
  return out;
}

ItemIndex::ItemIndex(const ItemIndex& other) : style_(other.style_) {
  for (const Folder& f : other.folders_)
    for (const Entry& e : f.Entries) Add(f.PathOf(e), e.Size);
  for (const Entry& e : other.loose_) Add(e.Name, e.Size);
  Finish();
}

ItemIndex& ItemIndex::operator=(const ItemIndex& other) {
  if (this != &other) *this = ItemIndex(other);
  return *this;
}

std::string_view ItemIndex::store(std::string_view text) {
  if (blocks_.empty() || blockSize_ - blockUsed_ < text.size()) {
    // Blocks grow with the plan, from a size that suits a few files.
    constexpr size_t kFirst = 4096, kLargest = size_t{1} << 20;
    blockSize_ = std::max(text.size(), std::min(kLargest, blocks_.empty() ? kFirst : 2 * blockSize_));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::copy(text.begin(), text.end(), at);
  blockUsed_ += text.size();
  return {at, text.size()};
}

void ItemIndex::Reserve(size_t n) {
  entries_.reserve(n);
  owners_.reserve(n);
}

void ItemIndex::Add(std::string_view cleanPath, int64_t size) {
  const auto dir = folderPart(cleanPath, style_);
  if (!dir) {
    loose_.push_back(Entry{store(cleanPath), size});
    return;
  }
  // Items come folder by folder as a scan lists them: most share the
  // folder of the one before.
  if (last_ == UINT32_MAX || folders_[last_].Path != *dir) {
    auto it = byPath_.find(*dir);
    if (it == byPath_.end()) {
      const std::string_view path = store(*dir);
      it = byPath_.emplace(path, static_cast<uint32_t>(folders_.size())).first;
      folders_.push_back(Folder{path, cleanPath[dir->size()], {}});
    }
    last_ = it->second;
  }
  entries_.push_back(Entry{store(cleanPath.substr(dir->size() + 1)), size});
  owners_.push_back(last_);
}

void ItemIndex::Finish() {
  const size_t n = entries_.size();
  // Each folder's items together: as a scan gives them, else sorted so.
  size_t runs = 0;
  for (size_t i = 0; i < n; i++)
    if (i == 0 || owners_[i] != owners_[i - 1]) runs++;
  if (runs != folders_.size()) {
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return owners_[a] < owners_[b]; });
    std::vector<Entry> entries(n);
    std::vector<uint32_t> owners(n);
    for (size_t i = 0; i < n; i++) {
      entries[i] = entries_[order[i]];
      owners[i] = owners_[order[i]];
    }
    entries_ = std::move(entries);
    owners_ = std::move(owners);
  }
  // Then each folder's run sorted by name, one entry per name, the runs
  // moved up over what that dropped.
  std::vector<std::pair<size_t, size_t>> spans(folders_.size());  // first, count
  size_t kept = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && owners_[j] == owners_[i]) j++;
    const size_t count = sortKeepingLast(entries_.data() + i, entries_.data() + j);
    std::copy(entries_.begin() + static_cast<ptrdiff_t>(i), entries_.begin() + static_cast<ptrdiff_t>(i + count),
              entries_.begin() + static_cast<ptrdiff_t>(kept));
    spans[owners_[i]] = {kept, count};
    kept += count;
    i = j;
  }
  entries_.resize(kept);
  owners_ = {};
  for (size_t f = 0; f < folders_.size(); f++)
    folders_[f].Entries = std::span<const Entry>(entries_.data() + spans[f].first, spans[f].second);
  loose_.resize(sortKeepingLast(loose_.data(), loose_.data() + loose_.size()));
  size_ = kept + loose_.size();
}

const ItemIndex::Entry* ItemIndex::Find(std::string_view cleanPath) const {
  if (const auto dir = folderPart(cleanPath, style_)) {
    const Folder* f = FolderOf(*dir);
    return f ? f->Find(cleanPath.substr(dir->size() + 1)) : nullptr;
  }
  auto it = std::lower_bound(loose_.begin(), loose_.end(), cleanPath,
                             [](const Entry& e, std::string_view p) { return e.Name < p; });
  return it != loose_.end() && it->Name == cleanPath ? &*it : nullptr;
}

const ItemIndex::Folder* ItemIndex::FolderOf(std::string_view cleanDir) const {
  auto it = byPath_.find(cleanDir);
  return it == byPath_.end() ? nullptr : &folders_[it->second];
}

namespace {

// A name as a folder listing gives it: joining it needs no cleaning.
bool plainName(std::string_view name, PathStyle style) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (platform::IsSeparator(c, style)) return false;
  return true;
}

std::vector<PlanTarget> collapseClean(const ItemIndex& items, const std::vector<std::string>& rootList,
                                  PathStyle style, const PlanDisk& disk, const WholeCounts* whole = nullptr);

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
  auto exclusions = match::Exclusions::Compile(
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
  match::Exclusions::Memo memo(*exclusions);
  const match::Exclusions::RootSpellings spellings =
      keeping ? match::Exclusions::RootSpellings(roots, style, disk.RealPath)
              : match::Exclusions::RootSpellings();
  auto excluded = [&memo, &spellings](std::string_view path) { return memo.Excludes(path, spellings); };

  ItemIndex kept(style);
  kept.Reserve(batch.Items.size());
  if (!keeping) {
    // Nothing is excluded: each item is kept or refused, in one pass, and a
    // path that is clean already (the usual case) is not copied but once,
    // into the index.
    std::string scratch;
    for (const auto& item : batch.Items) {
      std::string_view clean = item.Path;
      if (!platform::IsClean(clean, style)) clean = scratch = platform::Clean(item.Path, style);
      if (platform::UnderAnyRoot(clean, roots, style))
        kept.Add(clean, item.Size);
      else
        out.Refused.push_back(item.Path);
    }
  } else {
    enum : uint8_t { kKept, kExcluded, kRefused };
    std::vector<std::string> cleanPaths;
    std::vector<uint8_t> fate;
    cleanPaths.reserve(batch.Items.size());
    fate.reserve(batch.Items.size());
    std::vector<std::string> left;  // excluded items, sorted: what an item of a trash may hold
    for (const auto& item : batch.Items) {
      std::string clean = platform::Clean(item.Path, style);
      if (excluded(clean)) {
        fate.push_back(kExcluded);
        left.push_back(clean);
      } else {
        fate.push_back(platform::UnderAnyRoot(clean, roots, style) ? kKept : kRefused);
      }
      cleanPaths.push_back(std::move(clean));
    }
    // A restore record stays with an item that an exclusion keeps, whole or
    // in part.
    std::sort(left.begin(), left.end());
    for (size_t i = 0; i < fate.size(); ++i) {
      if (fate[i] != kKept) continue;
      auto owner = trash::TrashItemOfRecord(cleanPaths[i], style);
      if (!owner) continue;
      bool keep = excluded(*owner);
      if (!keep) {
        owner->push_back(platform::Separator(style));
        const auto below = std::lower_bound(left.begin(), left.end(), *owner);
        keep = below != left.end() && below->starts_with(*owner);
      }
      if (keep) fate[i] = kExcluded;
    }
    for (size_t i = 0; i < fate.size(); ++i) {
      const Item& item = batch.Items[i];
      if (fate[i] == kExcluded)
        out.Excluded.push_back(item.Path);
      else if (fate[i] == kKept)
        kept.Add(cleanPaths[i], item.Size);
      else
        out.Refused.push_back(item.Path);
    }
    cleanPaths.clear();
  }
  kept.Finish();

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
      if (!keeping && !name.ends_with(trash::kTrashInfoSuffix)) continue;
      const std::string entry = platform::JoinWithSeparator(dir, name, style);
      if (keeping && excluded(entry)) return Fail("holds an excluded entry");
      if (trash::TrashItemOfRecord(entry, style)) return Fail("holds restore records");
    }
    return names;
  };
  // What the scan saw whole, on the same terms as a listing: never an
  // excluded folder, nor one that holds restore records.
  std::optional<WholeCounts> whole;
  if (batch.WholeFoldersKnown) {
    whole.emplace();
    PathSet holdsRecords;
    for (const auto& [path, entries] : batch.WholeFolders) {
      std::string dir = platform::Clean(path, style);
      if (keeping && excluded(dir)) continue;
      if (trash::TrashItemOfRecord(dir, style)) holdsRecords.insert(platform::ParentDir(dir, style));
      if (const ItemIndex::Folder* own = kept.FolderOf(dir)) {
        const bool records = std::any_of(own->Entries.begin(), own->Entries.end(), [&](const ItemIndex::Entry& e) {
          return e.Name.ends_with(trash::kTrashInfoSuffix) && trash::TrashItemOfRecord(own->PathOf(e), style);
        });
        if (records) continue;
      }
      whole->emplace(std::move(dir), entries);
    }
    for (const auto& dir : holdsRecords) whole->erase(dir);
  }
  std::vector<PlanTarget> targets = collapseClean(kept, roots, style, collapseDisk, whole ? &*whole : nullptr);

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
      if (auto owner = trash::TrashItemOfRecord(t.Path, style)) t.AfterGone = std::move(*owner);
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
  ItemIndex index(style);
  for (const auto& item : items) index.Add(platform::Clean(item.Path, style), item.Size);
  index.Finish();
  return collapseClean(index, platform::CleanEach(roots, style), style, disk);
}

namespace {

std::vector<PlanTarget> collapseClean(const ItemIndex& items, const std::vector<std::string>& rootList,
                                  PathStyle style, const PlanDisk& disk, const WholeCounts* whole) {
  const PathSet rootSet(rootList.begin(), rootList.end());
  const PathSet covered = FullyCoveredDirs(items, rootList, rootSet, style, disk, whole);

  std::vector<PlanTarget> targets;
  std::unordered_map<std::string_view, PlanTarget> groups;  // keys view into `covered`
  // The files of one folder share their answer: asked once per folder.
  auto place = [&](const std::string& anyPath, auto&& pathOf, const ItemIndex::Entry* begin,
                   const ItemIndex::Entry* end) {
    const std::string found = HighestCoveredAncestor(anyPath, covered, style);
    if (found.empty()) {
      for (const auto* e = begin; e != end; ++e) targets.push_back(PlanTarget{pathOf(*e), 1, e->Size});
      return;
    }
    auto [it, inserted] = groups.try_emplace(*covered.find(found));
    if (inserted) {
      it->second.Path = found;
      it->second.Dir = true;
    }
    for (const auto* e = begin; e != end; ++e) {
      it->second.Files++;
      it->second.Bytes += e->Size;
    }
  };
  for (const auto& folder : items.Folders()) {
    const auto* first = folder.Entries.data();
    place(folder.PathOf(*first), [&folder](const ItemIndex::Entry& e) { return folder.PathOf(e); }, first,
          first + folder.Entries.size());
  }
  for (const auto& e : items.Loose())
    place(std::string(e.Name), [](const ItemIndex::Entry& l) { return std::string(l.Name); }, &e, &e + 1);
  for (auto& [_, group] : groups) targets.push_back(std::move(group));
  SortTargets(targets);
  return targets;
}

}  // namespace

PathSet FullyCoveredDirs(const ItemIndex& items, const std::vector<std::string>& cleanRootList,
                         const PathSet& rootSet, PathStyle style, const PlanDisk& disk, const WholeCounts* whole) {
  PathSet candidates;
  auto climb = [&](std::string dir) {
    while (!candidates.contains(dir) && !rootSet.contains(dir)) {
      std::string up = platform::ParentDir(dir, style);
      if (up == dir || !platform::UnderAnyRoot(dir, cleanRootList, style)) break;
      candidates.insert(dir);
      dir = std::move(up);
    }
  };
  for (const auto& folder : items.Folders()) climb(std::string(folder.Path));
  for (const auto& e : items.Loose()) climb(platform::ParentDir(e.Name, style));

  std::vector<std::pair<int, const std::string*>> order;
  order.reserve(candidates.size());
  for (const auto& dir : candidates) order.emplace_back(platform::PathDepth(dir, style), &dir);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  PathSet covered;
  if (whole) {
    // Deepest first: a folder's covered subfolders are counted before it.
    std::unordered_map<std::string, uint32_t, PathHash, std::equal_to<>> coveredBelow;
    // Folders one of whose items is a folder the scan saw: an item named by
    // a folder's path would take that folder's unmatched entries along.
    PathSet itemIsAFolder;
    for (const auto& [_, dir] : order) {
      const auto seen = whole->find(*dir);
      if (seen == whole->end()) continue;
      const std::string up = platform::ParentDir(*dir, style);
      const bool topUp = !up.empty() && (up.back() == '/' || up.back() == '\\');
      const std::string_view name = std::string_view(*dir).substr(std::min(dir->size(), up.size() + (topUp ? 0 : 1)));
      if (const ItemIndex::Folder* upOwn = items.FolderOf(up); upOwn && upOwn->Find(name)) itemIsAFolder.insert(up);
      if (itemIsAFolder.contains(*dir)) continue;
      uint64_t count = 0;
      if (const ItemIndex::Folder* own = items.FolderOf(*dir)) count += own->Entries.size();
      if (const auto below = coveredBelow.find(*dir); below != coveredBelow.end()) count += below->second;
      if (count != seen->second || (disk.CanUnlink && !disk.CanUnlink(*dir))) continue;
      covered.insert(*dir);
      coveredBelow[up]++;
    }
    return covered;
  }
  std::string entry;
  for (const auto& [_, dir] : order) {
    auto listed = disk.ListDir(*dir);
    if (!listed) continue;
    const std::vector<std::string>& names = *listed;
    if (names.empty()) continue;
    bool all = true;
    const bool simpleJoin = platform::IsClean(*dir, style) && !platform::IsVolumeTop(*dir, style);
    // The folder's own items, looked up by name among themselves.
    const ItemIndex::Folder* own = simpleJoin ? items.FolderOf(*dir) : nullptr;
    // A planned file counts only while it is no folder: one that became a
    // folder since the scan holds what nobody matched. The folder's other
    // kinds come from one more listing where the disk gives them, else each
    // entry is asked.
    std::optional<std::vector<std::string>> nonFiles;
    bool unsure = false;  // the kinds could not be read: nothing counts
    if (disk.ListNonFiles) {
      if (auto listed = disk.ListNonFiles(*dir)) {
        nonFiles = std::move(*listed);
        std::sort(nonFiles->begin(), nonFiles->end());
      } else {
        unsure = true;
      }
    }
    auto stillAFile = [&](const std::string& path, const std::string& name) {
      if (unsure) return false;
      if (nonFiles) return !std::binary_search(nonFiles->begin(), nonFiles->end(), name);
      if (!disk.KindOf) return true;
      const EntryKind kind = disk.KindOf(path);
      return kind == EntryKind::kFile || kind == EntryKind::kLink || kind == EntryKind::kMissing;
    };
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (simpleJoin && plainName(name, style)) {
        entry.assign(*dir).push_back(platform::Separator(style));
        entry.append(name);
        if (own && own->Find(name)) {
          if (stillAFile(entry, name)) continue;
        } else if (covered.contains(entry)) {
          continue;
        }
      } else {
        entry = platform::JoinWithSeparator(*dir, name, style);
        if (items.contains(entry) ? stillAFile(entry, name) : covered.contains(entry)) continue;
      }
      all = false;
      break;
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
