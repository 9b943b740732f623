/*
 * Asks Windows for a drive's byte counts by a wide-character path.
 */
#include "platform/space.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::platform {

std::optional<DriveSpace> SpaceOf(const std::string& path) {
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &avail, &total, &free)) return std::nullopt;
  // `avail` respects the user's quota, so it can be less than `free`.
  return DriveSpace{static_cast<int64_t>(avail.QuadPart), static_cast<int64_t>(total.QuadPart)};
}

}  // namespace tidyhawk::platform
