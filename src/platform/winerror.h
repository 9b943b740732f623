// Errors from Windows system error codes (GetLastError). Windows only.
#pragma once

#include "base/error.h"

namespace tidyhawk::platform {

// The system's text for `code` (lower-cased first letter, no full stop);
// file and path not found give kNotFound, access denied kPermission.
Error FromWindowsError(unsigned long code);

// FromWindowsError(GetLastError()).
Error LastWindowsError();

}  // namespace tidyhawk::platform
