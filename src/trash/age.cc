#include "trash/age_internal.h"
#include "trash/recycle_info.h"

namespace tidyhawk::trash {

// The parts are views into path, which must outlive them. Repeated separators give no empty parts.
std::vector<std::string_view> PartsBelow(std::string_view path, std::string_view root, platform::PathStyle style) {
  const auto separator = [&](char c) { return c == '/' || (style == platform::PathStyle::kWindows && c == '\\'); };
  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(root.size());
  while (!rest.empty()) {
    if (separator(rest.front())) {
      rest.remove_prefix(1);
      continue;
    }
    size_t cut = 0;
    while (cut < rest.size() && !separator(rest[cut])) ++cut;
    parts.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  return parts;
}

std::optional<std::time_t> BinTrashedAt(const std::string& path, const std::vector<std::string>& roots,
                                        platform::PathStyle style,
                                        const std::function<Result<std::string>(const std::string&)>& readFile) {
  const std::string clean = platform::Clean(path, style);
  const std::vector<std::string> cleanRoots = platform::CleanEach(roots, style);
  const std::string* root = platform::InnermostRoot(clean, cleanRoots, style);
  if (!root) return std::nullopt;
  // <sid>, then the item's own name, below the root.
  const auto parts = PartsBelow(clean, *root, style);
  if (parts.size() < 2) return std::nullopt;
  const std::string_view name = parts[1];
  // The length check drops a bare $R and keeps name[1] in range.
  if (name.size() < 3 || name[0] != '$' || (name[1] != 'R' && name[1] != 'r' && name[1] != 'I' && name[1] != 'i'))
    return std::nullopt;
  const std::string folder = platform::Join(*root, parts[0], style);
  // $RAB12.tmp and $IAB12.tmp both give $IAB12.tmp, so an item and its record share one time;
  // parts after the second play no role.
  const std::string record = platform::Join(folder, "$I" + std::string(name.substr(2)), style);
  auto bytes = readFile(record);
  if (!bytes) return std::nullopt;
  auto info = ParseRecycleInfo(*bytes);
  if (!info) return std::nullopt;
  return info->Deleted;
}

}  // namespace tidyhawk::trash
