// A freedesktop trash's restore records told by their path alone: pure text
// work, for every system (the scan, the clean's planning, the undo).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/pathlex.h"

namespace tidyhawk::trash {

// The file name ending of a restore record.
inline constexpr std::string_view kTrashInfoSuffix = ".trashinfo";

// When path (in the given style) is a restore record of a freedesktop trash,
// <trash>/info/<entry>.trashinfo, the item it is for: <trash>/files/<entry>.
// Always nullopt in the Windows style.
std::optional<std::string> TrashItemOfRecord(std::string_view path, platform::PathStyle style);

}  // namespace tidyhawk::trash
