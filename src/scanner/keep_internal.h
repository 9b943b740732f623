// The age readings behind ApplyKeep, per system (keep_age_linux.cc,
// keep_age_windows.cc).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tidyhawk::scanner {

// A file's modification time; nullopt when it cannot be read.
std::optional<std::time_t> ModifiedAt(const std::string& path);

// When the trash item holding path (or whose restore record path is) was put
// in the trash, given the trash rule's roots; nullopt when unknown.
std::optional<std::time_t> TrashedAt(const std::string& path, const std::vector<std::string>& roots);

}  // namespace tidyhawk::scanner
