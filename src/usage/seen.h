// What one listing added to a walker's counts, for the folder's record
// (FolderSeen): both walkers take the counts before and after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usage/usage.h"

namespace tidyhawk::usage {

// Keeps the walker's counts before a listing in seen.
inline void SeenBefore(int64_t oldFiles, const std::vector<KindTotal>& kinds, FolderSeen& seen) {
  seen.OldFiles = oldFiles;
  seen.Kinds.resize(kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k)
    seen.Kinds[k] = {static_cast<uint32_t>(k), kinds[k].Files, kinds[k].SizeOnDisk, kinds[k].ApparentSize};
}

// After the listing: seen holds what it added, only the kinds it met.
inline void SeenAfter(int64_t oldFiles, const std::vector<KindTotal>& kinds, FolderSeen& seen) {
  seen.OldFiles = oldFiles - seen.OldFiles;
  size_t kept = 0;
  for (size_t k = 0; k < kinds.size(); ++k) {
    FolderSeen::KindCount c{static_cast<uint32_t>(k), kinds[k].Files - seen.Kinds[k].Files,
                            kinds[k].SizeOnDisk - seen.Kinds[k].SizeOnDisk,
                            kinds[k].ApparentSize - seen.Kinds[k].ApparentSize};
    if (c.Files != 0) seen.Kinds[kept++] = c;
  }
  seen.Kinds.resize(kept);
}

}  // namespace tidyhawk::usage
