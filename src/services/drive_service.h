// "How is my disk?": the user's drives with their free space, for the page's
// home screen and the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/drives.h"
#include "platform/space.h"

namespace tidyhawk::services {

// One drive now. JSON: {"path","home","freeBytes","totalBytes","usedBytes"}.
struct DriveState {
  std::string Path;      // mount point or drive root
  bool Home = false;     // holds the user's home folder
  int64_t FreeBytes = 0;   // free to this user
  int64_t TotalBytes = 0;
  int64_t UsedBytes() const { return TotalBytes > FreeBytes ? TotalBytes - FreeBytes : 0; }
};
void to_json(Json& j, const DriveState& d);

// The system side, swappable for tests.
struct DriveOps {
  std::function<std::vector<platform::UserDrive>()> List = platform::UserDrives;
  std::function<std::optional<platform::DriveSpace>(const std::string&)> Space = platform::SpaceOf;
};

// Thread-safe: holds no state.
class DriveService {
 public:
  explicit DriveService(DriveOps ops = {}) : ops_(std::move(ops)) {}
  // The user's drives (platform::UserDrives), the home's first, each with
  // its space now; a drive whose space cannot be read, or of no size, is
  // left out.
  std::vector<DriveState> Drives() const;

 private:
  DriveOps ops_;
};

}  // namespace tidyhawk::services
