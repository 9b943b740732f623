/*
 * Reads a file's modification time with lstat, so a link reports its own time.
 */
#include <sys/stat.h>

#include "scanner/keep_internal.h"

namespace tidyhawk::scanner {

std::optional<std::time_t> ModifiedAt(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

}  // namespace tidyhawk::scanner
