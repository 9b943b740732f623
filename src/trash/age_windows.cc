// The trash age on Windows: the time in the item's $I record.
#include "platform/files.h"
#include "trash/age.h"
#include "trash/age_internal.h"

namespace tidyhawk::trash {

std::optional<std::time_t> TrashedAt(const std::string& path, const std::vector<std::string>& roots) {
  return BinTrashedAt(path, roots, platform::PathStyle::kWindows,
                      [](const std::string& record) { return platform::ReadWholeFile(record); });
}

}  // namespace tidyhawk::trash
