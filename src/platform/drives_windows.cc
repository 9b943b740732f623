/*
 * Lists the fixed drives by their roots, the one with the user's profile first.
 */
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>

#include "platform/drives.h"
#include "platform/utf16.h"

namespace tidyhawk::platform {

std::vector<UserDrive> UserDrives() {
  wchar_t buf[512];
  const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buf)), buf);
  // A result above the buffer's size is the size needed, and nothing usable was written.
  if (n == 0 || n > std::size(buf)) return {};
  std::wstring profile;
  if (const wchar_t* p = _wgetenv(L"USERPROFILE")) profile = p;
  std::vector<UserDrive> out;
  // The roots lie end to end, each with its own zero, and an empty one ends the list.
  for (const wchar_t* d = buf; *d; d += wcslen(d) + 1) {
    if (GetDriveTypeW(d) != DRIVE_FIXED) continue;
    const std::wstring root(d);
    // Only the drive letter counts: c:\Users\ana matches C:\.
    const bool home = profile.size() >= 2 && root.size() >= 2 && towupper(profile[0]) == towupper(root[0]) &&
                      profile[1] == L':';
    UserDrive drive{Narrow(root), home};
    if (home) out.insert(out.begin(), std::move(drive));
    else out.push_back(std::move(drive));
  }
  return out;
}

}  // namespace tidyhawk::platform
