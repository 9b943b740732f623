// Paths handed to the Windows file functions. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace tidyhawk::platform {

// The UTF-16 form of an absolute path in the form the system accepts beyond
// MAX_PATH characters ("\\?\C:\..." or "\\?\UNC\server\share\...", with
// backslashes only) when the path is that long; other paths unchanged.
std::wstring SystemPath(std::string_view path);
std::wstring SystemPath(std::wstring path);

// The path with every '/' turned into '\\', nothing else changed.
std::string Backslashed(std::string path);

}  // namespace tidyhawk::platform
