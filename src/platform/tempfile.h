// New files under random names in a temporary folder (the update's
// download), reading a file whole and deleting one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidyhawk::platform {

// The system's temporary folder (TMPDIR, else /tmp on Linux).
std::string DefaultTempDir();

// A new file opened for writing. The destructor closes it if still open; it
// never deletes it.
class TempFile {
 public:
  virtual ~TempFile() = default;
  virtual const std::string& path() const = 0;
  // Writes all of `data`; an error on a short or failed write.
  virtual Status Write(std::string_view data) = 0;
  // Flushes to disk and closes; errors of the flush or the close are reported.
  virtual Status Close() = 0;
};

// Creates dir/prefix<random decimal>suffix, always a new file (never one that
// exists), readable and writable by the owner only. Tries other random numbers
// while the name is taken.
Result<std::unique_ptr<TempFile>> CreateTempFile(const std::string& dir, std::string_view prefix,
                                                 std::string_view suffix);

// A file opened for reading; closed by the destructor.
class InputFile {
 public:
  virtual ~InputFile() = default;
  virtual Result<std::string> ReadAll() = 0;
};

Result<std::unique_ptr<InputFile>> OpenInputFile(const std::string& path);

// Deletes a file; a file that is already gone is not an error.
Status RemoveFile(const std::string& path);

}  // namespace tidyhawk::platform
