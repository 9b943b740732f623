// "Where did my space go": a walk that sums the space below a folder, per
// subfolder to a given depth, with the largest files, the largest old files
// and totals per kind of file. Memory grows with the folders reported (and
// the folders waiting to be listed), not with the files: only the top files
// are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/embedded.h"
#include "base/error.h"

namespace tidyhawk::usage {

// The figures of a folder, everything below it included.
struct Figures {
  int64_t SizeOnDisk = 0;    // allocated bytes (st_blocks * 512, as du counts): files, links, folders
  int64_t ApparentSize = 0;  // the regular files' lengths (st_size)
  int64_t Files = 0;         // regular files; a file with several hard links once
  int64_t Folders = 0;       // folders below it (itself not counted)

  Figures& operator+=(const Figures& o) {
    SizeOnDisk += o.SizeOnDisk;
    ApparentSize += o.ApparentSize;
    Files += o.Files;
    Folders += o.Folders;
    return *this;
  }
};

// A folder and, to the walk's depth, its subfolders, biggest first by size
// on disk (then by path).
struct FolderUsage {
  std::string Path;
  Figures Totals;
  std::vector<FolderUsage> Children;
};

struct FileItem {
  std::string Path;
  int64_t SizeOnDisk = 0;
  int64_t ApparentSize = 0;
  int64_t Modified = 0;  // seconds since 1970 (UTC)
  std::string Kind;
};

struct KindTotal {
  std::string Kind;  // an id of the kind table, or "other"
  int64_t Files = 0;
  int64_t SizeOnDisk = 0;
  int64_t ApparentSize = 0;
};

// The kinds of files, by extension (lower-case, without the dot).
struct KindTable {
  struct Kind {
    std::string ID;
    std::vector<std::string> Extensions;
  };
  std::vector<Kind> Kinds;

  // The index of the kind of a file name's extension (matched without
  // regard to ASCII case), or Kinds.size() for "other".
  size_t Classify(std::string_view name) const;
  // The kind's id for an index Classify returned.
  std::string_view Name(size_t index) const;

 private:
  friend Result<KindTable> ParseKindTable(std::string_view text);
  std::vector<std::pair<std::string, size_t>> byExtension_;  // sorted by extension
};

// {"kinds": [{"id": "video", "extensions": ["mp4", ...]}, ...]}: ids unique and
// not "other", extensions lower-case without a dot, each in one kind only.
Result<KindTable> ParseKindTable(std::string_view text);
// The table built into the program (data/usage/file_kinds.json).
Result<KindTable> BuiltInKindTable();
std::span<const EmbeddedFile> EmbeddedKindTable();

struct Progress {
  int64_t Folders = 0;
  int64_t Files = 0;
  int64_t SizeOnDisk = 0;
  std::string CurrentPath;  // a folder being listed
};

// What a walk saw of one folder it listed to its end, for a later walk to
// reuse (see usage/snapshot.h).
struct FolderSeen {
  std::string Path;
  int64_t Modified = 0;  // the folder's last change of its entries (ns since 1970), read before it was listed
  int64_t OwnDisk = 0;   // the folder's own allocation
  // Its direct entries: files and links (SizeOnDisk, ApparentSize, Files)
  // and the number of its subfolders (Folders; their allocation is theirs).
  Figures Direct;
  int64_t OldFiles = 0;  // direct files older than WalkOptions::OlderThanDays
  struct KindCount {
    uint32_t Kind = 0;  // an index of the kind table; its size: "other"
    int64_t Files = 0, SizeOnDisk = 0, ApparentSize = 0;
  };
  std::vector<KindCount> Kinds;  // of its direct files, the kinds it has only
};

struct WalkOptions {
  int Depth = 1;            // levels of subfolders reported below the root
  int Top = 20;             // largest files kept, and largest old files
  int OlderThanDays = 365;  // a file modified longer ago than this is old
  bool AllMounts = false;   // enter folders on other file systems (else they are skipped and named)
  int64_t Now = 0;          // seconds since 1970; 0: the clock's
  int Workers = 0;          // 0: chosen from the processors
  Context::Ptr Ctx;         // cancels the walk; none: never cancelled
  const KindTable* Kinds = nullptr;  // none: every file is "other"
  // Called now and then from the walking threads, never two at once.
  std::function<void(const Progress&)> OnProgress;
  // Called from the walking threads, possibly at once, for every folder
  // listed to its end (not for one left unreadable or cut by cancelling).
  std::function<void(FolderSeen&&)> OnFolder;
};

struct WalkResult {
  FolderUsage Root;
  std::vector<FileItem> Largest;     // biggest first by size on disk
  std::vector<FileItem> LargestOld;  // the same among the old files
  std::vector<KindTotal> Kinds;      // every kind of the table, then "other", in table order
  std::vector<std::string> Unreadable;   // folders that could not be opened or listed to their end, sorted
  std::vector<std::string> OtherMounts;  // folders on another file system, not entered, sorted
  int64_t Listed = 0;  // folders listed
  bool Cancelled = false;
};

// Walks path (a link there is followed; none below it is). On Windows sizes
// on disk are lengths rounded up to the volume's cluster (the allocation
// itself for sparse and compressed files), folders count none, and a file
// with several names counts once per name (see walk_windows.cc). Fails only when
// path itself cannot be opened as a folder; what cannot be read below it is
// named in Unreadable. A cancelled walk comes back with Cancelled set and
// the figures so far.
Result<WalkResult> Walk(const std::string& path, const WalkOptions& options);

// A folder's mtime (ns since 1970) as the walk reads it, a link at path's
// end not followed; none when path is no folder (or cannot be read).
std::optional<int64_t> FolderModified(const std::string& path);

}  // namespace tidyhawk::usage
