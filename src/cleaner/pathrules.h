// The lexical path rules every test of the cleaning subsystem rests on:
// planning, the last guard before removal and the pruning of emptied folders.
// Pure text functions; the style is a parameter so the Windows rules run in
// tests on any system. Paths are compared exactly (no case folding).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace tidyhawk::cleaner {

using platform::PathStyle;

// The clean form: slashes become the style's separator (backslash on
// Windows), runs of separators become one, "." elements vanish, ".." removes
// the element before it (and is dropped at the top of a rooted path), a
// trailing separator is dropped unless the path is a volume's top folder
// ("C:\" and "/" stay), the volume part (drive or UNC server and share) is
// kept as written, and "" becomes ".".
std::string cleanPath(std::string_view path, PathStyle style);

// The clean form of everything before the last separator. A volume's top
// folder ("/", "C:\", "\\host\share\") is its own parent; a name without a
// separator has the parent ".", which is its own parent too. Climbing from
// parent to parent therefore always ends at a fixed point.
std::string parentDir(std::string_view path, PathStyle style);

// parentDir of a clean path as a view into it, for the common case where that
// is a plain cut at the last separator; nullopt otherwise (at or just below
// the top of a volume, a relative name), where parentDir decides.
std::optional<std::string_view> parentView(std::string_view cleanPath, PathStyle style);

// dir and name joined by one separator, then cleaned.
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style);

// The number of separator characters in a clean path (its depth).
int pathDepth(std::string_view cleanPath, PathStyle style);

// True when the clean path is a volume's top folder, i.e. its own parent
// (also true for "." and for a bare volume such as "\\host\share").
bool isVolumeTop(std::string_view cleanPath, PathStyle style);

// True when cleanPath begins with cleanRoot followed by one separator. Both
// must already be in clean form. A path equal to the root is not under it; a
// root that is a volume's top (it ends in a separator) has nothing under it.
bool isUnder(std::string_view cleanPath, std::string_view cleanRoot, PathStyle style);

// True when cleanPath lies under at least one of cleanRoots.
bool underAnyRoot(std::string_view cleanPath, const std::vector<std::string>& cleanRoots,
                  PathStyle style);

// The longest root of cleanRoots that cleanPath lies under, or nullptr.
const std::string* innermostRoot(std::string_view cleanPath,
                                 const std::vector<std::string>& cleanRoots, PathStyle style);

// Every root in clean form, in the given order.
std::vector<std::string> cleanRoots(const std::vector<std::string>& roots, PathStyle style);

}  // namespace tidyhawk::cleaner
