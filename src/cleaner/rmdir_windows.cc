#include "cleaner/remove.h"
#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"

#include <windows.h>

namespace tidyhawk::cleaner {

Status RemoveEmptyDir(const std::string& dir) {
  // RemoveDirectoryW removes an empty folder, or a directory link itself,
  // never a file and never what a link points to.
  if (!RemoveDirectoryW(platform::SystemPath(platform::Widen(dir)).c_str()))
    return Fail(platform::FromWindowsError(GetLastError()));
  return Ok();
}

}  // namespace tidyhawk::cleaner
