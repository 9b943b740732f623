/*
 * Asks statvfs for a file system's block counts and turns them into bytes.
 */
#include <sys/statvfs.h>

#include "platform/space.h"

namespace tidyhawk::platform {

std::optional<DriveSpace> SpaceOf(const std::string& path) {
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) return std::nullopt;
  // Counts are in units of f_frsize; f_bavail leaves out blocks reserved for privileged users.
  return DriveSpace{static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize),
                    static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize)};
}

}  // namespace tidyhawk::platform
