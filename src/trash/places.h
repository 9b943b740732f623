// What the trash can do for a folder, and the drive it lies on: the scan
// sorts files by it and the clean acts on the same answer. A file the trash
// cannot take is only ever deleted for good, and only when the user asks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/space.h"

namespace tidyhawk::trash {

// Why the trash cannot take files from a place.
// Linux: a file system the desktop's trash calls system-internal (tmpfs,
// /tmp, /var/tmp, /var/log, ...).
inline constexpr std::string_view kSystemMount = "systemMount";
// Linux: another file system whose top has no usable .Trash/$uid and where
// .Trash-$uid cannot be made.
inline constexpr std::string_view kNoTrashFolder = "noTrashFolder";
// Windows: a drive without a Recycle Bin (removable, CD, RAM disk).
inline constexpr std::string_view kNoBin = "noBin";
// Windows: a network share.
inline constexpr std::string_view kNetwork = "network";

// Free and total bytes of one drive.
using platform::DriveSpace;

// Where a folder lies, as the trash sees it.
struct Place {
  std::string Drive;    // its mount point ("/", "/tmp") or volume root ("C:\\")
  std::string NoTrash;  // one of the codes above; empty when the trash takes its files
  bool ReadOnly = false;  // mounted read-only: nothing there can be removed
  DriveSpace Space;       // of the drive, when it was first asked
  // Linux: the mount it is on (trash::MountKeyOf), to tell whether two
  // folders are on one mount; 0 where the system has no such notion.
  uint64_t Mount = 0;
  // Linux: the trash folders a top of its mount may hold ($top/.Trash and
  // $top/.Trash-$uid), whose entries are already in a trash.
  std::vector<std::string> TopTrashes;
};

// Answers per folder, remembering them per mount (Linux) or volume
// (Windows), so that asking for every folder of a large scan stays cheap.
// Not thread-safe.
class Places {
 public:
  Places();
  ~Places();
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // The place of an existing folder (a link at the path is followed). Fails
  // when the folder cannot be read.
  Result<Place> Of(const std::string& folder);
  // The place of a folder whose mount key (MountKeyOf) is known already:
  // the mount's answer without opening the folder once the mount is known.
  // Fails when it is not known and the folder, asked by path, is no longer
  // on that mount.
  Result<Place> OfMount(uint64_t mount, const std::string& folder);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The free and total bytes of a drive now, by its Place::Drive; nullopt when
// the system does not say.
using platform::SpaceOf;

}  // namespace tidyhawk::trash
