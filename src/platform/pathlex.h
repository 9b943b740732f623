// Lexical path operations for both path styles. They never touch the disk, so
// the Windows rules are exercised by tests on any system.
#pragma once

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace tidyhawk::platform {

// True for '/' and, in the Windows style, '\\'.
bool IsSeparator(char c, PathStyle style);
char Separator(PathStyle style);

// Length of the leading volume name: "C:" (2) or "\\host\share" in the
// Windows style; always 0 in the POSIX style.
size_t VolumeNameLength(std::string_view path, PathStyle style);

// True when `path` names the same place whatever the working folder and
// drive: "/..." in the POSIX style; "C:\...", "\\host\share..." or a device
// path in the Windows style ("\x" and "C:x" depend on the current drive or
// on that drive's working folder).
bool IsAbsolute(std::string_view path, PathStyle style);

// The shortest equivalent path: repeated separators collapse, "." vanishes,
// ".." removes the component before it (and is dropped at a root). Windows
// style writes backslashes. "" becomes ".".
std::string Clean(std::string_view path, PathStyle style);

// True when Clean would give `path` back unchanged (tells most such paths;
// a few clean ones, such as "." or a bare volume, answer false).
bool IsClean(std::string_view path, PathStyle style);

// Joins the non-empty parts with the separator and cleans the result.
std::string Join(std::string_view a, std::string_view b, PathStyle style);

}  // namespace tidyhawk::platform
