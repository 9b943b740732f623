// Puts a new executable in place of the running one, with a way back.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/tempfile.h"

namespace tidyhawk::updater {

// The file operations of the replacement, swappable so that tests can fail any
// one step.
struct ReplaceOps {
  // Creates or truncates `path` and writes `data` to disk, with the permission
  // bits of the file `like` (the executable being replaced).
  std::function<Status(const std::string& path, std::string_view data, const std::string& like)> WriteFile;
  // Deletes a file; one that does not exist is not an error.
  std::function<Status(const std::string& path)> Remove;
  // Renames, replacing `to` where the system allows it.
  std::function<Status(const std::string& from, const std::string& to)> Rename;
  // Marks a file hidden (the side files already start with "." on Linux).
  std::function<Status(const std::string& path)> Hide;
};

// The system's operations.
ReplaceOps DefaultReplaceOps();

// ".NAME.new" and ".NAME.old" beside the executable at `exe`.
std::string NewSidePath(const std::string& exe);
std::string OldSidePath(const std::string& exe);

struct ReplaceFailure {
  Error Err;         // the failure, or the failure of the way back
  bool RolledBack;   // false: the way back failed too
};

// Reads all of `content`, writes it to the ".new" side file, deletes an ".old"
// side file left by an earlier update, moves `exe` to the ".old" name and the
// ".new" file to `exe`. When the last move fails the ".old" file is moved back.
// After a swap the ".old" file is deleted, or hidden when that is refused.
// Not safe against a concurrent replacement of the same executable.
std::expected<void, ReplaceFailure> ReplaceExecutable(const std::string& exe, platform::InputFile& content,
                                                      const ReplaceOps& ops);

// Replaces `exe` by the file at `new_file`: the open error of `new_file`
// unchanged, "the update failed and was rolled back: ..." or "the update
// failed and could not be rolled back: ..." (with the error of the way back).
Status InstallExecutable(const std::string& new_file, const std::string& exe, const ReplaceOps& ops);

}  // namespace tidyhawk::updater
