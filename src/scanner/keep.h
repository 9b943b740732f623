// What the user keeps out of a scan: files an exclusion matches, and files
// younger than a rule's age filter.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "match/exclusions.h"
#include "scanner/result.h"

namespace tidyhawk::scanner {

using match::RealPathFn;
using match::Exclusions;

struct KeepSettings {
  Exclusions Exclude;
  std::map<std::string, int64_t> MinAgeDays;  // rule id -> whole days
  std::time_t Now = 0;                        // 0: the clock when applied
  // The real location of a rule's folder, asked once per folder of the
  // scan when there are exclusions; empty: folders are taken as named.
  RealPathFn RealPath = Exclusions::NativeRealPath;
};

// The rule whose age is the time an item was put in the trash.
inline constexpr std::string_view kTrashRuleID = "trash";

// Drops from every rule's removable files what keep excludes (counted in
// the rule's Excluded): a file is matched by the path it was found by and,
// when a link leads to its rule's folder, by its real location too; a
// restore record goes with its item, so it is excluded when the item or
// anything inside it is. And, for a rule with an age filter, what is younger
// than that many days (MinAgeDays set on the rule's line): by modification
// time, or for the trash rule by the deletion date of the item's restore
// record (Linux: <trash>/info/<name>.trashinfo, for the item under files/,
// everything below it and the record itself). A file whose age cannot be
// read is left out. Runs before the files are sorted by what a clean can do,
// on up to `threads` threads (the caller's among them).
void ApplyKeep(Scan& scan, const KeepSettings& keep, int threads = 1);

}  // namespace tidyhawk::scanner
