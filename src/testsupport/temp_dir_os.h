// The per-system parts of temp_dir.cc (temp_dir_posix.cc, temp_dir_windows.cc).
#pragma once

#include <filesystem>
#include <string_view>

namespace tidyhawk::testsupport::os {

// A new empty folder <prefix>-<random> in parent; aborts when none can be made.
std::filesystem::path MakeUniqueDir(const std::filesystem::path& parent, std::string_view prefix);
// Gives back what stops the tree's removal: rights taken from folders, or
// read-only marks.
void MakeRemovable(const std::filesystem::path& path);

}  // namespace tidyhawk::testsupport::os
