// The free and total bytes of a drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tidyhawk::platform {

// Free (to this user) and total bytes of one drive.
struct DriveSpace {
  int64_t FreeBytes = 0;
  int64_t TotalBytes = 0;
};

// The space of the drive holding path (an existing file or folder) now:
// statvfs, GetDiskFreeSpaceExW on Windows. nullopt when the system does not
// say; errno (GetLastError on Windows) then tells why.
std::optional<DriveSpace> SpaceOf(const std::string& path);

}  // namespace tidyhawk::platform
