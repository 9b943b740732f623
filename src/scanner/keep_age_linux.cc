#include <sys/stat.h>

#include "platform/files.h"
#include "platform/pathlex.h"
#include "scanner/keep_internal.h"
#include "trash/fd_trash_layout.h"

namespace tidyhawk::scanner {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string_view lastPart(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<std::time_t> ModifiedAt(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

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
    kind = parts[0];
    parts.erase(parts.begin());
  } else {
    return std::nullopt;
  }
  if (parts.empty()) return std::nullopt;
  std::string record;
  if (kind == "files") {
    record = platform::Join(platform::Join(trashDir, "info", style), std::string(parts[0]) + std::string(kInfoSuffix),
                            style);
  } else {
    if (parts.size() != 1 || !parts[0].ends_with(kInfoSuffix)) return std::nullopt;
    record = clean;
  }
  auto text = platform::ReadWholeFile(record);
  if (!text) return std::nullopt;
  auto info = trash::ParseTrashInfo(*text);
  if (!info) return std::nullopt;
  return info->DeletionDate;
}

}  // namespace tidyhawk::scanner
