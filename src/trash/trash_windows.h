// The Recycle Bin steps behind SystemOps() on Windows, for the tests.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace tidyhawk::trash {

// The path list SHFileOperationW expects in pFrom: every path in UTF-16 with
// its NUL, then one more NUL. Fails with "path contains a NUL byte: ..." when
// a path holds one.
Result<std::wstring> DoubleNullList(std::span<const std::string> paths);

// One SHFileOperationW call (FO_DELETE, undo allowed, no user interface) for
// all the paths.
Status ShDelete(std::span<const std::string> paths);

// The error for a non-zero return of SHFileOperationW.
Error ShellCodeError(int code);

// Clears the read-only attribute of the path itself; errors are ignored.
void ClearReadOnly(const std::string& path);

// True while the path's own status (a link is not followed) can be read.
bool PresentNoFollow(const std::string& path);

}  // namespace tidyhawk::trash
