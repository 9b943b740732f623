// The system-specific lookups behind detection: one source file per system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace tidyhawk::detector {

// True when the entry exists, following links; false on any error.
bool EntryExists(const std::string& path);

// The full path of the program called name on the search path (PATH, and on
// Windows PATHEXT when name has no extension), read through env. Only
// absolute folders of PATH are searched, so the answer never depends on the
// working folder; a name holding a separator is not a program name.
// nullopt when nothing qualifies.
std::optional<std::string> LookPath(std::string_view name, const platform::EnvLookup& env);

}  // namespace tidyhawk::detector
