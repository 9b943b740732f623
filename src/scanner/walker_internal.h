// The walker's internals shared by walker.cc and its platform parts
// (walker_posix.cc, walker_windows.cc); not for other modules.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "scanner/file_list.h"
#include "match/glob.h"

namespace tidyhawk::scanner {

using match::Glob;

// What one walk looks for; read-only while the walk runs.
struct WalkPlan {
  const Context* Ctx = nullptr;
  const match::Glob* Glob = nullptr;  // none: every regular file matches
  int MaxDepth = -1;           // deepest folder level worth listing; -1: no limit
  int64_t MinSize = 0;         // > 0: smaller files are left out
  std::optional<std::chrono::system_clock::time_point> Cutoff;  // later mtimes are left out
  int Workers = 4;
};

// A folder on a walk's way down from its root. It enters the output's folder
// table the first time a match is found at or below it.
struct FolderNode {
  FolderNode(std::shared_ptr<FolderNode> up, size_t pathEnd) : parent(std::move(up)), end(pathEnd) {}
  std::shared_ptr<FolderNode> parent;  // none at the root
  size_t end = 0;  // the folder's path is the first `end` bytes of any path below it
  uint32_t index = FileList::kNoFolder;  // in the output; guarded by the walk's output lock
  // Whether the folder is seen whole (FileList::SetWhole), worked out as its
  // own listing and those of its subfolders finish: `pending` counts its
  // listing and each subfolder not finished yet, `entries` its entries
  // (written by its own listing only).
  std::atomic<int32_t> pending{1};
  std::atomic<bool> whole{true};
  uint32_t entries = 0;
};

// Puts `node`, and the folders above it not there yet, into `out`'s folder
// table and returns its index. `path` is the path of `node`'s folder (or of
// one below it). The caller holds the lock that guards `out` and the nodes.
uint32_t EnterFolder(FileList& out, FolderNode& node, std::string_view path);

// Platform part: reads the status of `root` (following a link), then walks
// the tree below it with `plan` and appends the matches to `out`. Fails with
// "stat <root>: <cause>" when the root cannot be reached, or with
// CancelledError() once the context is cancelled (`out` is then incomplete).
// A root that is not a folder yields nothing.
Status WalkTree(const WalkPlan& plan, const std::string& root, FileList& out);

#ifndef _WIN32
// POSIX: what the open folder fd says of removing its entries for the
// effective user euid; Known unset when the system cannot say.
FileList::FolderFacts FolderFactsOf(int fd, unsigned euid);
#endif

// Platform part: the disk under root when it is one where seeks cost (a
// spinning hard disk: Linux's queue/rotational, Windows' seek penalty), as a
// key shared by every folder of that disk; nullopt for solid-state disks and
// whatever the system does not say. Parallel listing there only makes the
// head jump between folders, so such a disk is walked by one thread at a
// time.
std::optional<uint64_t> SeekingDiskOf(const std::string& root);

#ifndef _WIN32
// Whether the block device dev (st_dev) is a rotational disk, as the sysfs
// mounted at sys says: /dev/block/MAJ:MIN, the whole disk above a partition,
// its queue/rotational. False for devices without an entry (tmpfs, overlay).
bool RotationalDevice(uint64_t dev, const std::string& sys);
#endif

// Platform part: true when `inner` lies strictly below `outer` and every
// folder from just below `outer` down to `inner` is a real folder, not a
// link, so that the walk of `outer` (which never follows links below its
// root) lists exactly the files a walk of `inner` would, under the same
// paths. Always false on Windows, where junctions and case-blind names make
// each target walk itself.
bool ReachableBelow(const std::string& inner, const std::string& outer);

}  // namespace tidyhawk::scanner
