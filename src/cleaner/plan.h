// Clean planning: turns one rule's matched files into a removal plan that
// never reaches outside the rule's folders, and removes a whole folder as one
// target when everything in it goes anyway. This is the safety gate of
// cleaning: the engine removes only what a plan holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/pathlex.h"

namespace tidyhawk::cleaner {

using platform::PathStyle;

// One file chosen for removal. JSON: {"path": ..., "size": ...}.
struct Item {
  std::string Path;  // the file's full path as the scan reported it
  int64_t Size = 0;  // its size in bytes when it was scanned
};

void to_json(Json& j, const Item& item);
void from_json(const Json& j, Item& item);  // throws nlohmann's errors on bad input

// One rule's share of a clean.
struct RuleBatch {
  std::string RuleID;
  std::vector<std::string> Roots;  // the rule's expanded target folders, in rule order
  std::vector<Item> Items;         // the rule's matched files
  bool Permanent = false;          // delete outright instead of moving to the trash
  // The user's exclusion patterns (match/exclusions.h): planning never
  // removes what they match, asked or not, nor takes whole a folder that
  // holds such an entry. Patterns that do not compile refuse the batch.
  // An entry is matched by its path and, below a root that a link leads
  // to, by its real location (PlanDisk::RealPath).
  std::vector<std::string> Exclusions{};
  // The patterns' spellings at their real location, as the settings keep
  // them (pattern as written -> real); they keep too.
  std::map<std::string, std::string> ExclusionsResolved{};
  // The folders the scan saw whole (every entry a matched file or a folder
  // seen whole), by path, each with its number of entries; used only when
  // WholeFoldersKnown (the scan recorded every such folder). Planning then
  // proves a folder covered from these instead of listing it again: its
  // kept items and covered subfolders must number its entries. The removal
  // still checks a folder against the plan before it takes it whole.
  std::vector<std::pair<std::string, uint32_t>> WholeFolders{};
  bool WholeFoldersKnown = false;
  // How many of Items the exclusions are known to keep before the clean
  // starts (the files kept since the scan): they stay in Items, so that
  // planning sees them (and the restore records that stay with them), but
  // are out of the clean's count of files from its first report.
  int64_t KeptBeforehand = 0;
};

// Who a folder is on its disk: device and inode (zero when unknown, as on
// systems without inodes).
struct FileId {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  bool Known() const { return Dev != 0 || Ino != 0; }
  bool operator==(const FileId&) const = default;
};

// One planned removal: a single file or a whole folder.
struct PlanTarget {
  std::string Path;   // clean form
  int64_t Files = 0;  // items this target stands for (vanished ones included)
  int64_t Bytes = 0;  // their scanned sizes summed
  bool Dir = false;   // a whole folder (every entry below it an item)
  FileId Id{};        // a folder's identity when it was planned
  // A path (under a root) that must be gone when this target's turn comes,
  // else the target is left in place: a trash's restore record waits for
  // its item (whatever kept the item), which sorts before it. Empty: none.
  std::string AfterGone{};
};

// Clean paths hashed so that a string_view can ask for one.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The kept items of one plan (sizes only), grouped by folder: what a folder
// target may hold and what each of its files weighed. Each folder's path and
// each item's name are held once, in a few large blocks instead of a string
// per path, and a name is looked up among its own folder's few names (a
// sorted run of one list) instead of among every path of the plan: planning
// a clean of 50,000 files allocates and hashes per folder, not per file.
class ItemIndex {
 public:
  struct Entry {
    std::string_view Name;  // in its folder; a loose item's whole clean path
    int64_t Size = 0;       // its size when it was scanned
  };
  struct Folder {
    std::string_view Path;           // clean
    char Separator = '/';            // between Path and a name
    std::span<const Entry> Entries;  // its items, sorted by name, one per name
    // The entry called name (a single component), or nullptr.
    const Entry* Find(std::string_view name) const;
    // The clean path of one of its entries.
    std::string PathOf(const Entry& e) const;
  };

  explicit ItemIndex(PathStyle style = platform::NativeStyle()) : style_(style) {}
  ItemIndex(const ItemIndex& other);
  ItemIndex& operator=(const ItemIndex& other);
  ItemIndex(ItemIndex&&) = default;
  ItemIndex& operator=(ItemIndex&&) = default;

  // Room for n items.
  void Reserve(size_t n);
  // Adds an item by its clean path; a path given again keeps the later size.
  void Add(std::string_view cleanPath, int64_t size);
  // Called once after the last Add, before the first lookup.
  void Finish();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The item at a clean path, or nullptr.
  const Entry* Find(std::string_view cleanPath) const;
  bool contains(std::string_view cleanPath) const { return Find(cleanPath) != nullptr; }
  // The folder (clean path) holding items of its own, or nullptr.
  const Folder* FolderOf(std::string_view cleanDir) const;
  const std::vector<Folder>& Folders() const { return folders_; }
  // Items whose path is not their folder, a separator and a name (on no
  // system's clean paths below a root; kept for completeness), each alone,
  // named by their whole path.
  const std::vector<Entry>& Loose() const { return loose_; }

 private:
  std::string_view store(std::string_view text);

  PathStyle style_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 0, blockUsed_ = 0;
  std::vector<Folder> folders_;
  std::vector<Entry> entries_;    // every folder's items, one folder after another once finished
  std::vector<uint32_t> owners_;  // while adding: the folder of each entry
  std::unordered_map<std::string_view, uint32_t, PathHash, std::equal_to<>> byPath_;  // into folders_
  std::vector<Entry> loose_;
  size_t size_ = 0;
  uint32_t last_ = UINT32_MAX;  // the folder of the previous Add
};

// What plan gives.
struct PlanResult {
  std::vector<PlanTarget> Targets;       // ascending byte order of Path
  std::vector<std::string> Refused;  // refused item paths (unchanged, batch order), then refused targets
  ItemIndex Items;                   // the kept items by clean path (sizes only): what a folder may hold
  // Item paths an exclusion matched, and restore records whose item it
  // keeps (unchanged, batch order): left alone.
  std::vector<std::string> Excluded;
};

// What a path itself is (a link at the path is not followed).
enum class EntryKind {
  kMissing,  // not found
  kFile,     // anything that is neither a folder nor a link
  kDir,
  kLink,     // a symbolic link (on Windows also a junction or other reparse point)
  kUnknown,  // the status could not be read (access denied and the like)
};

// The disk reads planning makes, swappable for tests (and for a system whose
// paths the test machine cannot hold, such as Windows paths on Linux).
struct PlanDisk {
  // The names of a folder's entries ("." and ".." left out). An error when
  // the folder cannot be listed, including when the path itself is a link.
  std::function<Result<std::vector<std::string>>(const std::string& dir)> ListDir;
  std::function<EntryKind(const std::string& path)> KindOf;
  // The identity of a folder (a link is not followed); may be empty, and may
  // give an unknown id.
  std::function<FileId(const std::string& path)> IdOf;
  // Whether this user may remove the entry at path from its folder (the
  // folder is writable; a sticky folder's entry is the user's own). May be
  // empty: every entry may go.
  std::function<bool(const std::string& path)> CanUnlink;
  // The real location of a root (links followed), asked once per root;
  // may be empty: roots are taken as named.
  std::function<std::optional<std::string>(const std::string& path)> RealPath{};
  // The names of a folder's entries that are neither files nor links
  // (folders, and whatever the listing cannot tell), from one listing; may
  // be empty: KindOf is asked per entry instead.
  std::function<Result<std::vector<std::string>>(const std::string& dir)> ListNonFiles{};
};

// The running system's disk, read without following a link at the path.
const PlanDisk& SystemDisk();


// Plans one batch. Keeps the items whose clean path lies under a clean root
// and that no exclusion keeps, and collapses them (a permanent batch collapses without asking
// disk.CanUnlink: its deletion empties a folder it cannot take whole). A target joins the plan only when it lies under a root,
// no folder between its innermost root and itself is a link (that would send
// the removal outside the root), and, for a single-file target, it is not a
// folder now (that would remove files nobody matched). Everything else is
// refused. A freedesktop trash's restore record (trash::TrashItemOfRecord)
// goes only with its item: it counts as excluded when an exclusion keeps the
// item or an entry inside it, is never part of a folder taken whole, and
// otherwise waits for its item to be gone (PlanTarget::AfterGone). Reads
// folder listings and statuses only; never changes the disk. Never fails.
PlanResult PlanBatch(const RuleBatch& batch);
PlanResult PlanBatch(const RuleBatch& batch, PathStyle style, const PlanDisk& disk);

}  // namespace tidyhawk::cleaner
