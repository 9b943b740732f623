// The program's version and the comparison of version texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidyhawk::updater {

inline constexpr std::string_view kBuiltInVersion = "1.4.0";

// The running program's version: the product version of the project file built
// into the program, or kBuiltInVersion when that file gives none. Read once, on
// the first call; thread-safe. A function rather than a variable because the
// table of embedded files is itself filled in during dynamic initialisation,
// in an order that is not defined relative to this module's.
const std::string& Version();

// The "productVersion" string inside the "info" object of a project file.
// Returns `fallback` when the text is not JSON, the value is absent, not a
// string, or empty. Pure; never fails.
std::string VersionFromProjectFile(std::string_view project_json, std::string_view fallback);

// 1 when a is newer, -1 when b is newer, 0 when equal. Only the first three
// dot-separated numeric parts count; a leading "v" and surrounding white space
// are ignored; a part that does not start with a digit counts as 0.
int CompareVersions(std::string_view a, std::string_view b);

// The number at `index` of a split version: its leading ASCII digits read as a
// decimal; 0 when the index is past the end, there are no leading digits, or
// the number does not fit in an int64.
std::int64_t versionPart(const std::vector<std::string>& parts, std::size_t index);

}  // namespace tidyhawk::updater
