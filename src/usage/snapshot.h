// The record of one walk, folder by folder, from which a later walk of its
// root or of a folder below it is answered without listing a folder again,
// as long as no folder there changed since.
//
// What "changed" means: a folder's mtime moves when an entry is added to it,
// removed or renamed, and the answer checks the mtime of every recorded
// folder below the asked one (one status read each, no listing). A file
// written in place (a log growing, a file truncated or overwritten without
// a rename) does not move its folder's mtime, nor does a change of a
// folder's access rights: the answer misses those. The owner of a record
// therefore keeps it for a short time only (UsageService) and drops it
// after a clean. What the answer also cannot tell: a hard link counted
// once, where the recorded walk met it first, may be met first outside the
// asked folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usage/usage.h"

namespace tidyhawk::usage {

class Snapshot {
 public:
  // At most this many folders are recorded (about 150 bytes each); a walk
  // with more leaves no record.
  static constexpr size_t kMaxFolders = 200'000;
  // The largest files (and largest old files) a recording walk is asked to
  // keep: a later answer lists its own largest from these.
  static constexpr int kKeptTop = 2000;

  // Recording a walk of root with these options: hand Record() to the
  // walk's OnFolder, with options.Top at least kKeptTop, then Finish().
  Snapshot(std::string root, const WalkOptions& options);

  // From the walk's threads.
  void Record(FolderSeen&& folder);
  // The walk's result: its largest files and the folders it could not read
  // or enter. False when nothing usable was recorded (the walk was
  // cancelled, or had more than kMaxFolders folders).
  bool Finish(const WalkResult& walked);

  // The walk of path (the root or a folder below it, as the recorded walk
  // named it) answered from the record, when every recorded folder from
  // path down has the mtime recorded, nothing there was unreadable, and
  // options ask what was recorded (the same AllMounts and OlderThanDays, Top
  // up to kKeptTop). Its Listed is 0. None when it cannot be answered so, or
  // when its largest files are not surely those of path (too few of the
  // kept ones lie below it).
  std::optional<WalkResult> Answer(const std::string& path, const WalkOptions& options) const;

  const std::string& Root() const { return root_; }

 private:
  struct Folder {
    std::string path;
    int64_t modified = 0, ownDisk = 0, oldFiles = 0;
    Figures direct;
    uint32_t kindsAt = 0, kindsCount = 0;
  };

  const std::string root_;
  const bool allMounts_;
  const int olderThanDays_;
  std::mutex mu_;  // guards the record while the walk runs
  bool full_ = false;
  std::vector<Folder> folders_;  // sorted by path once finished
  std::vector<FolderSeen::KindCount> kinds_;
  std::vector<FileItem> largest_, largestOld_;
  std::vector<std::string> unreadable_, otherMounts_;
  bool finished_ = false;
};

}  // namespace tidyhawk::usage
