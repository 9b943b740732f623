// The $I record Windows writes for each item of a $Recycle.Bin folder. Read
// by the undo (to find an item again) and by the trash rule's age filter (to
// know when an item was deleted); plain bytes, so any build can test it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tidyhawk::trash {

// Version 1: int64 version, int64 size, FILETIME deleted, a 260-character
// UTF-16 path; version 2: the same, then an int32 length and that many UTF-16
// units, the last a NUL. nullopt for anything else.
struct RecycleInfo {
  std::string OriginalPath;  // UTF-8
  int64_t Size = 0;
  std::time_t Deleted = 0;
};
std::optional<RecycleInfo> ParseRecycleInfo(std::string_view bytes);

}  // namespace tidyhawk::trash
