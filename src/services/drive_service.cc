/*
 * Lists the user's drives with their space, through two replaceable system functions, and writes
 * each as JSON.
 */
#include "services/drive_service.h"

#include <algorithm>

namespace tidyhawk::services {

void to_json(Json& j, const DriveState& d) {
  j = Json{{"path", d.Path},
           {"home", d.Home},
           {"freeBytes", d.FreeBytes},
           {"totalBytes", d.TotalBytes},
           {"usedBytes", d.UsedBytes()}};
}

std::vector<DriveState> DriveService::Drives() const {
  std::vector<DriveState> out;
  if (!ops_.List || !ops_.Space) return out;
  for (const auto& d : ops_.List()) {
    const auto space = ops_.Space(d.Path);
    if (!space || space->TotalBytes <= 0) continue;
    // A negative free figure becomes 0, so UsedBytes cannot come out larger than the total.
    out.push_back({d.Path, d.Home, std::max<int64_t>(space->FreeBytes, 0), space->TotalBytes});
  }
  return out;
}

}  // namespace tidyhawk::services
