// The Recycle Bin's layout: the $I record Windows writes for each item of a
// $Recycle.Bin\<SID> folder beside the item itself ($R, same name after
// the two characters), and reading a volume's bin. Read by the undo (to
// find an item again) and by the trash age (to know when an item was
// deleted); the record is plain bytes, so any build can test it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// One deleted item's record in a Recycle Bin.
struct BinRecord {
  std::string OriginalPath;  // UTF-8, as the bin recorded it
  std::time_t Deleted = 0;   // seconds since 1970 (UTC)
  std::string Handle;        // what is needed to find the item again: its $I record's path
};

// The item ($R<name>) of the $I<name> record at recordPath, in the same
// folder; nullopt when recordPath names no $I record.
std::optional<std::string> BinItemOf(const std::string& recordPath);

// --- Windows only (recycle_bin_windows.cc) ---

// The bin that serves a path: its volume's root ("C:\"), or "" when it has
// none.
std::string BinOf(const std::string& path);

// Every record of this user's bin on the volume at root
// (root\$Recycle.Bin\<SID>\$I*); an empty or missing bin has none.
Result<std::vector<BinRecord>> BinRecords(const std::string& root);

}  // namespace tidyhawk::trash
