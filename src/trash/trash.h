// Moving files and folders to the system's trash, so that the user can
// restore them, then checking on the disk that each one really left.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tidyhawk::trash {

// Why a move to the trash left an item, as a stable code beside the English
// message (the page words it in the user's language).
// The item's folder and the trash lie on two mounts: the trash was chosen
// for the mount the folder was on, so the disk changed under the clean (or
// the file system refuses to move that folder whole, as an overlay does
// for a folder of its lower layer). Never the system's own words for it.
inline constexpr std::string_view kCrossMount = "crossMount";
inline constexpr std::string_view kCrossMountMessage =
    "the item and its trash lie on two different mounts (the disk changed since the preview); left in place";

// Codes of the causes the system names, for the page to word them: access
// denied, the file in use, a read-only file system, a full disk, the file
// gone. The system's own words stay beside them as the failure's reason.
inline constexpr std::string_view kCausePermission = "permission";
inline constexpr std::string_view kCauseBusy = "busy";
inline constexpr std::string_view kCauseReadOnly = "readOnly";
inline constexpr std::string_view kCauseDiskFull = "diskFull";
inline constexpr std::string_view kCauseNotFound = "notFound";

// The cause code of an error a move to the trash (or a clean) gave: one of
// the codes above, or empty for a cause without one.
std::string_view CauseCode(const Error& err);

// Why one path is still on disk.
struct ItemError {
  std::string Path;  // as handed in
  Error Err;
};

// Every path handed in ends up in exactly one of the two lists, in
// processing order.
struct TrashResult {
  std::vector<std::string> Removed;
  std::vector<ItemError> Failures;
};

// The operating-system steps of a move to the trash, swappable so that a test
// can fail one chosen step.
struct Ops {
  // One request to the system's trash for all the paths; success means the
  // system claims every path moved.
  std::function<Status(std::span<const std::string> paths)> Trash;
  // True while the path itself (a link is not followed) can still be read.
  // A status that cannot be read for any reason counts as gone.
  std::function<bool(const std::string& path)> Present;
  // Run once per path before its first request (Windows clears the
  // read-only attribute). May be empty.
  std::function<void(const std::string& path)> Prepare;
  // How many paths one request carries at most (at least 1).
  size_t BatchSize = 1;
  // The failure text for a path that the system claimed to move but that is
  // still on disk.
  std::string StillThereMessage;
};

// The running system's steps (on Linux our own freedesktop.org trash writer,
// FdTrash, reached from each path's folder descriptor; one path per request).
const Ops& SystemOps();

// Moves the paths to the trash. Paths go in requests of up to BatchSize; the
// paths a multi-path request left on disk (or all of them, when it failed)
// are retried one at a time, and the error of that single-path request is the
// one reported. A path is never deleted outright as a fallback. Never fails
// as a whole. Runs on the calling thread.
TrashResult MoveToTrash(const std::vector<std::string>& paths);
TrashResult MoveToTrash(const std::vector<std::string>& paths, const Ops& ops);

// Opens the system's trash in the file manager (on Linux the trash:/// view,
// else the home trash's files folder; on Windows the Recycle Bin); returns
// once it has started.
Status OpenSystemTrash();

}  // namespace tidyhawk::trash
