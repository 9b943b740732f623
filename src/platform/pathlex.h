// Lexical path operations for both path styles. They never touch the disk, so
// the Windows rules are exercised by tests on any system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- Rules of the cleaning subsystem (planning, the last guard before a
// removal, the pruning of emptied folders). Paths are compared exactly (no
// case folding); "clean" means the form Clean gives.

// The clean form of everything before the last separator. A volume's top
// folder ("/", "C:\", "\\host\share\") is its own parent; a name without a
// separator has the parent ".", which is its own parent too. Climbing from
// parent to parent therefore always ends at a fixed point.
std::string ParentDir(std::string_view path, PathStyle style);

// ParentDir of a clean path as a view into it, for the common case where that
// is a plain cut at the last separator; nullopt otherwise (at or just below
// the top of a volume, a relative name), where ParentDir decides.
std::optional<std::string_view> ParentView(std::string_view cleanPath, PathStyle style);

// dir and name joined by one separator, then cleaned. Unlike Join the
// separator is always put in: after a bare drive ("C:" + "x" is "C:\x") and
// with an empty part ("" + "x" is "/x" or "\x").
std::string JoinWithSeparator(std::string_view dir, std::string_view name, PathStyle style);

// The number of separator characters in a clean path (its depth).
int PathDepth(std::string_view cleanPath, PathStyle style);

// True when the clean path is a volume's top folder, i.e. its own parent
// (also true for "." and for a bare volume such as "\\host\share").
bool IsVolumeTop(std::string_view cleanPath, PathStyle style);

// True when cleanPath begins with cleanRoot followed by one separator. Both
// must already be in clean form. A path equal to the root is not under it; a
// root that is a volume's top (it ends in a separator) has nothing under it.
bool IsUnder(std::string_view cleanPath, std::string_view cleanRoot, PathStyle style);

// True when cleanPath lies under at least one of cleanRoots.
bool UnderAnyRoot(std::string_view cleanPath, const std::vector<std::string>& cleanRoots,
                  PathStyle style);

// The longest root of cleanRoots that cleanPath lies under, or nullptr.
const std::string* InnermostRoot(std::string_view cleanPath,
                                 const std::vector<std::string>& cleanRoots, PathStyle style);

// Every path in clean form (Clean), in the given order.
std::vector<std::string> CleanEach(const std::vector<std::string>& roots, PathStyle style);

}  // namespace tidyhawk::platform
