// The age readings behind ApplyKeep, per system (keep_age_linux.cc,
// keep_age_windows.cc).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "trash/age.h"

namespace tidyhawk::scanner {

// A file's modification time; nullopt when it cannot be read.
std::optional<std::time_t> ModifiedAt(const std::string& path);

// When the trash item holding path (or whose restore record path is) was put
// in the trash: the trash module's reading.
using trash::TrashedAt;

}  // namespace tidyhawk::scanner
