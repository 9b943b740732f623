/*
 * Turns a Windows error code into an Error with the system's text, then overrides the kind for the
 * codes listed here.
 */
#include "platform/winerror.h"

#include <system_error>

#include <windows.h>

namespace tidyhawk::platform {

Error FromWindowsError(unsigned long code) {
  Error e = FromErrorCode(std::error_code(static_cast<int>(code), std::system_category()));
  ErrorKind kind = e.kind();
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      kind = ErrorKind::kNotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      kind = ErrorKind::kPermission;
      break;
    default:
      break;
  }
  return Error(e.message(), kind);
}

// Call it right after the failing call, since later Windows calls may replace the last-error
// value.
Error LastWindowsError() { return FromWindowsError(GetLastError()); }

}  // namespace tidyhawk::platform
