#include "scanner/classify.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "trash/places.h"

namespace tidyhawk::scanner {

namespace {

constexpr size_t kSamples = 5;
constexpr size_t kKeptPaths = 5;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A folder path without its final separator, unless it is a top ("/", "C:\").
std::string trimFolder(std::string path) {
  if (path.size() > 1 && isSeparator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.pop_back();
  return path;
}

struct FolderInfo {
  std::string path;
  FolderAccess access;
  std::optional<trash::Place> place;  // unknown when the folder cannot be read
};

// Answers per folder path, shared by every rule of the scan.
class Folders {
 public:
  const FolderInfo& get(const std::string& path) {
    auto [it, fresh] = known_.try_emplace(path);
    if (fresh) {
      FolderInfo& f = it->second;
      f.path = path;
      f.access = AccessOf(path);
      if (auto p = places_.Of(path)) f.place = std::move(*p);
    }
    return it->second;  // references survive rehashing
  }

 private:
  trash::Places places_;
  std::unordered_map<std::string, FolderInfo> known_;
};

enum class Fate { kTrash, kNoTrash, kKept };

// Adds to the group of `key` in `groups`, made by `make` when missing.
template <typename G, typename Match, typename Make>
G& groupOf(std::vector<G>& groups, Match match, Make make) {
  auto it = std::find_if(groups.begin(), groups.end(), match);
  if (it != groups.end()) return *it;
  groups.push_back(make());
  return groups.back();
}

void classifyRule(RuleFiles& rf, RuleSummary& line, Folders& folders, std::map<std::string, DriveInfo>& drives) {
  const FileList& all = rf.Files;
  std::vector<const FolderInfo*> byIndex(all.FolderCount(), nullptr);
  std::vector<size_t> chosen[3];
  line.NoTrash.clear();
  line.Kept.clear();
  line.Drives.clear();
  line.FileCount = 0;
  line.TotalSize = 0;
  std::string loose;
  for (size_t k = 0; k < all.size(); ++k) {
    const uint32_t f = all.FolderOf(k);
    const FolderInfo* info;
    std::string_view name;
    if (f == FileList::kNoFolder) {
      loose = all.PathAt(k);
      size_t cut = loose.size();
      while (cut > 0 && !isSeparator(loose[cut - 1])) cut--;
      info = &folders.get(trimFolder(loose.substr(0, cut)));
      name = std::string_view(loose).substr(cut);
    } else {
      if (!byIndex[f]) byIndex[f] = &folders.get(trimFolder(all.FolderPath(f)));
      info = byIndex[f];
      name = all.NameAt(k);
    }
    const int64_t size = all.SizeAt(k);
    const trash::Place* place = info->place ? &*info->place : nullptr;
    const bool noTrash = !rf.Permanent && place && !place->NoTrash.empty();

    std::string_view keptReason;
    std::string_view where;
    if (place && place->ReadOnly) {
      keptReason = kReadOnly;
      where = place->Drive;
    } else if (!info->access.Writable && !(info->access.Mine && (rf.Permanent || noTrash))) {
      // A folder of one's own that denies writing is opened up by a deletion
      // for good, never by a move to the trash.
      keptReason = kNotWritable;
      where = info->path;
    } else if (info->access.Sticky && !EntryIsMine(info->path, name)) {
      keptReason = kSticky;
      where = info->path;
    }

    if (!keptReason.empty()) {
      chosen[static_cast<int>(Fate::kKept)].push_back(k);
      KeptGroup& g = groupOf(
          line.Kept, [&](const KeptGroup& x) { return x.Reason == keptReason; },
          [&] { return KeptGroup{std::string(keptReason), std::string(where), 0, 0, {}}; });
      g.FileCount++;
      g.TotalSize += size;
      if (g.Paths.size() < kKeptPaths) g.Paths.push_back(all.PathAt(k));
      continue;
    }
    chosen[static_cast<int>(noTrash ? Fate::kNoTrash : Fate::kTrash)].push_back(k);
    line.FileCount++;
    line.TotalSize += size;
    if (noTrash) {
      NoTrashGroup& g = groupOf(
          line.NoTrash, [&](const NoTrashGroup& x) { return x.Reason == place->NoTrash && x.Where == place->Drive; },
          [&] { return NoTrashGroup{place->NoTrash, place->Drive, 0, 0}; });
      g.FileCount++;
      g.TotalSize += size;
    }
    if (place) {
      RuleDrive& d = groupOf(
          line.Drives, [&](const RuleDrive& x) { return x.Drive == place->Drive; },
          [&] { return RuleDrive{place->Drive, 0, 0, 0}; });
      d.TotalSize += size;
      if (rf.Permanent) d.ForGoodSize += size;
      if (noTrash) d.NoTrashSize += size;
      drives.try_emplace(place->Drive, DriveInfo{place->Drive, place->Space.FreeBytes, place->Space.TotalBytes});
    }
  }

  FileList lists[3];
  for (int i = 0; i < 3; i++) lists[i].AppendFrom(all, chosen[i]);
  rf.Files = std::move(lists[static_cast<int>(Fate::kTrash)]);
  rf.NoTrash = std::move(lists[static_cast<int>(Fate::kNoTrash)]);
  rf.Kept = std::move(lists[static_cast<int>(Fate::kKept)]);

  // The largest removable files: both lists are largest first.
  line.SampleFiles.clear();
  size_t a = 0, b = 0;
  while (line.SampleFiles.size() < kSamples && (a < rf.Files.size() || b < rf.NoTrash.size())) {
    if (b >= rf.NoTrash.size() || (a < rf.Files.size() && rf.Files.SizeAt(a) >= rf.NoTrash.SizeAt(b)))
      line.SampleFiles.push_back(rf.Files[a++]);
    else
      line.SampleFiles.push_back(rf.NoTrash[b++]);
  }
}

}  // namespace

void ClassifyScan(Scan& scan) {
  if (!scan.Summary) return;
  ScanResult& sum = *scan.Summary;
  Folders folders;
  std::map<std::string, DriveInfo> drives;
  sum.TotalFiles = 0;
  sum.TotalSize = 0;
  for (auto& [category, lines] : sum.Categories) {
    for (RuleSummary& line : lines) {
      auto it = scan.Files.find(line.RuleID);
      if (it != scan.Files.end()) classifyRule(it->second, line, folders, drives);
      sum.TotalFiles += line.FileCount;
      sum.TotalSize += line.TotalSize;
    }
  }
  sum.Drives.clear();
  for (auto& [drive, info] : drives) {
    // As it is now, once the walks are over.
    if (auto now = trash::SpaceOf(drive)) {
      info.FreeBytes = now->FreeBytes;
      info.TotalBytes = now->TotalBytes;
    }
    sum.Drives.push_back(std::move(info));
  }
}

}  // namespace tidyhawk::scanner
