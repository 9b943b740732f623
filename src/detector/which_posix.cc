/*
 * Answers detection's lookups through stat and access: LookPath walks PATH from left to right and
 * returns the first candidate that isExecutableFile accepts, while EntryExists takes an entry of
 * any type.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "detector/lookup.h"

namespace tidyhawk::detector {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  // Folders usually carry the execute bit too, so access alone would take one for a program.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> LookPath(std::string_view name, const platform::EnvLookup& env) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
      name == "." || name == "..")
    return std::nullopt;
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    size_t colon = rest.find(':');
    // When no colon is left, substr takes the whole rest, so the last entry is tried before the
    // loop ends.
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries would make the answer depend on the working
    // folder; they are passed over.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace tidyhawk::detector
