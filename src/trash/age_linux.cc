// The trash age on Linux: the DeletionDate of the item's restore record,
// info/<its name in files/>.trashinfo of the trash folder holding it.
#include "platform/files.h"
#include "platform/pathlex.h"
#include "trash/age.h"
#include "trash/age_internal.h"
#include "trash/fd_trash_layout.h"

namespace tidyhawk::trash {

namespace {

std::string_view lastPart(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Accepts as root either a trash folder or its files or info folder, and reduces both to the trash
// folder, the kind and the parts below. With root /t/files, the path /t/files/a/b gives the parts
// a and b and the record /t/info/a.trashinfo, so whatever lies inside an item takes the item's
// time.
std::optional<std::time_t> TrashedAt(const std::string& path, const std::vector<std::string>& roots) {
  constexpr auto style = platform::PathStyle::kPosix;
  const std::string clean = platform::Clean(path, style);
  const std::vector<std::string> cleanRoots = platform::CleanEach(roots, style);
  const std::string* root = platform::InnermostRoot(clean, cleanRoots, style);
  if (!root) return std::nullopt;
  auto parts = PartsBelow(clean, *root, style);
  std::string trashDir;
  std::string_view kind = lastPart(*root);
  if (kind == "files" || kind == "info") {
    trashDir = platform::ParentDir(*root, style);
  } else if (!parts.empty() && (parts[0] == "files" || parts[0] == "info")) {
    trashDir = *root;
    // Taken before the erase; it views the text of clean, not the vector, so it stays valid.
    kind = parts[0];
    parts.erase(parts.begin());
  } else {
    return std::nullopt;
  }
  // The path is the files or info folder itself, not an item.
  if (parts.empty()) return std::nullopt;
  std::string record;
  if (kind == "files") {
    record = platform::Join(platform::Join(trashDir, "info", style), std::string(parts[0]) + std::string(kTrashInfoSuffix),
                            style);
  } else {
    // A record lies directly in info, so a deeper path or another ending has no time.
    if (parts.size() != 1 || !parts[0].ends_with(kTrashInfoSuffix)) return std::nullopt;
    record = clean;
  }
  auto text = platform::ReadWholeFile(record);
  if (!text) return std::nullopt;
  auto info = ParseTrashInfo(*text);
  if (!info) return std::nullopt;
  return info->DeletionDate;
}

}  // namespace tidyhawk::trash
