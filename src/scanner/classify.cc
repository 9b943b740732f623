#include "scanner/classify.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/pathlex.h"
#include "platform/paths.h"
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
  const trash::Place* place = nullptr;  // unknown when the folder cannot be read; owned by Folders
  // The trash folder at the top of its mount that it lies in, or nullptr.
  const std::string* topTrash = nullptr;
};

// Answers per folder path, shared by every rule of the scan.
class Folders {
 public:
  // facts: what the walk read of the folder through its descriptor; when
  // known, nothing is asked again by path but the first folder of a mount.
  const FolderInfo& get(const std::string& path, const FileList::FolderFacts& facts = {}) {
    auto [it, fresh] = known_.try_emplace(path);
    if (fresh) fill(it->second, path, facts);
    return it->second;  // references survive rehashing
  }

  // The same answer into f, not remembered: for a folder the walk read,
  // which one rule's list names once.
  void fill(FolderInfo& f, std::string path, const FileList::FolderFacts& facts) {
    {
      f.path = std::move(path);
      if (facts.known()) {
        f.access.Writable = facts.Flags & FileList::FolderFacts::kWritable;
        f.access.Mine = facts.Flags & FileList::FolderFacts::kMine;
        f.access.Sticky = facts.Flags & FileList::FolderFacts::kSticky;
      } else {
        f.access = AccessOf(f.path);
      }
      if (facts.known() && (facts.Flags & FileList::FolderFacts::kMount)) {
        if (auto p = places_.OfMount(facts.Mount, f.path)) f.place = keep(std::move(*p));
      } else if (auto p = places_.Of(f.path)) {
        f.place = keep(std::move(*p));
      }
      if (f.place) {
        const platform::PathStyle style = platform::NativeStyle();
        for (const std::string& t : f.place->TopTrashes)
          if (f.path == t || platform::IsUnder(f.path, t, style)) f.topTrash = &t;
      }
    }
  }

 private:
  // One copy of each mount's place, which every folder on it points at.
  const trash::Place* keep(trash::Place p) {
    if (p.Mount == 0) return &unkeyed_.emplace_back(std::move(p));
    return &byMount_.try_emplace(p.Mount, std::move(p)).first->second;
  }

  trash::Places places_;
  std::unordered_map<std::string, FolderInfo> known_;
  std::map<uint64_t, trash::Place> byMount_;
  std::deque<trash::Place> unkeyed_;
};

enum class Fate { kTrash, kNoTrash, kKept };

// Whether entry k of files (named name in folder) is this user's own: as
// the walk read it, else asked.
template <typename PathFn>
bool entryIsMine(const FileList& files, size_t k, const PathFn& folder, std::string_view name) {
  const FileList::FileFacts facts = files.FactsAt(k);
  if (facts.Flags & FileList::FileFacts::kOwner) return !(facts.Flags & FileList::FileFacts::kNotMine);
  return EntryIsMine(std::string(folder()), name);
}

// The mounts of a rule's folders, to tell the files a clean reaches (on the
// mount of the folder it starts from) from those on a mount inside it.
class RootMounts {
 public:
  RootMounts(const std::vector<std::string>& roots, Folders& folders) {
    const platform::PathStyle style = platform::NativeStyle();
    for (const std::string& r : roots) {
      std::string clean = trimFolder(platform::Clean(r, style));
      const FolderInfo& info = folders.get(clean);
      roots_.push_back({std::move(clean), info.place ? info.place->Mount : 0});
    }
  }

  // Whether the folder lies on another mount than the innermost rule folder
  // at or above it; false when either mount is not known.
  bool onOtherMount(const FolderInfo& folder) const {
    if (!folder.place || folder.place->Mount == 0) return false;
    const platform::PathStyle style = platform::NativeStyle();
    const Root* best = nullptr;
    for (const Root& r : roots_)
      if ((folder.path == r.path || platform::IsUnder(folder.path, r.path, style)) &&
          (!best || r.path.size() > best->path.size()))
        best = &r;
    return best && best->mount != 0 && best->mount != folder.place->Mount;
  }

 private:
  struct Root {
    std::string path;
    uint64_t mount;
  };
  std::vector<Root> roots_;
};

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
  // What each folder of the list answers, kept small: its path is made
  // again only where it is shown.
  struct Seen {
    const trash::Place* place = nullptr;
    const std::string* topTrash = nullptr;
    FolderAccess access;
    int8_t other = -1;  // on another mount than its rule folder; -1: not asked yet
  };
  std::vector<Seen> seen(all.FolderCount());
  FolderInfo scratch;
  const RootMounts roots(rf.Roots, folders);
  std::vector<size_t> chosen[3];  // the files that do not go to the trash
  std::vector<bool> trashed(all.size(), false);
  line.NoTrash.clear();
  line.Kept.clear();
  line.Drives.clear();
  line.FileCount = 0;
  line.TotalSize = 0;
  std::string loose;
  std::string whereText;
  for (size_t k = 0; k < all.size(); ++k) {
    const uint32_t f = all.FolderOf(k);
    Seen info;
    std::string_view name;
    const FolderInfo* looseInfo = nullptr;
    if (f == FileList::kNoFolder) {
      loose = all.PathAt(k);
      size_t cut = loose.size();
      while (cut > 0 && !isSeparator(loose[cut - 1])) cut--;
      looseInfo = &folders.get(trimFolder(loose.substr(0, cut)));
      name = std::string_view(loose).substr(cut);
      info = {looseInfo->place, looseInfo->topTrash, looseInfo->access, roots.onOtherMount(*looseInfo) ? int8_t{1} : int8_t{0}};
    } else {
      if (seen[f].other < 0) {
        const FileList::FolderFacts facts = all.FolderFactsAt(f);
        const FolderInfo* read;
        if (facts.known()) {
          folders.fill(scratch, trimFolder(all.FolderPath(f)), facts);
          read = &scratch;
        } else {
          read = &folders.get(trimFolder(all.FolderPath(f)));
        }
        seen[f] = {read->place, read->topTrash, read->access, roots.onOtherMount(*read) ? int8_t{1} : int8_t{0}};
      }
      info = seen[f];
      name = all.NameAt(k);
    }
    const bool other = info.other == 1;
    // The folder's path, for the few places that show it.
    auto folderPath = [&]() -> std::string_view {
      if (looseInfo) return looseInfo->path;
      whereText = trimFolder(all.FolderPath(f));
      return whereText;
    };
    const int64_t size = all.SizeAt(k);
    const trash::Place* place = info.place;
    const bool noTrash = !rf.Permanent && place && !place->NoTrash.empty();

    std::string_view keptReason;
    std::string_view where;
    if (other) {
      // The clean never leaves the mount of the rule's folder: not even a
      // deletion for good reaches these.
      keptReason = kOtherMount;
      where = place->Drive;
    } else if (info.topTrash) {
      // What an earlier clean put in the trash of a mount whose top is the
      // rule's folder: offering it again would move the trash into itself.
      keptReason = kInTrash;
      where = *info.topTrash;
    } else if (place && place->ReadOnly) {
      keptReason = kReadOnly;
      where = place->Drive;
    } else if (!info.access.Writable && !(info.access.Mine && (rf.Permanent || noTrash))) {
      // A folder of one's own that denies writing is opened up by a deletion
      // for good, never by a move to the trash.
      keptReason = kNotWritable;
      where = folderPath();
    } else if (info.access.Sticky && !entryIsMine(all, k, folderPath, name)) {
      keptReason = kSticky;
      where = folderPath();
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
    if (noTrash)
      chosen[static_cast<int>(Fate::kNoTrash)].push_back(k);
    else
      trashed[k] = true;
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

  // The others are copied out and the trash's own stay where they are: no
  // second copy of a large list.
  rf.NoTrash = FileList();
  rf.NoTrash.AppendFrom(all, chosen[static_cast<int>(Fate::kNoTrash)]);
  rf.Kept = FileList();
  rf.Kept.AppendFrom(all, chosen[static_cast<int>(Fate::kKept)]);
  if (rf.NoTrash.size() + rf.Kept.size() > 0) rf.Files.Keep(trashed);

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
