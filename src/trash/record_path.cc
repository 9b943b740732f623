// Which trash item a restore record is for (record_path.h).
#include "trash/record_path.h"

namespace tidyhawk::trash {

std::optional<std::string> TrashItemOfRecord(std::string_view path, platform::PathStyle style) {
  if (style != platform::PathStyle::kPosix) return std::nullopt;
  const size_t cut = path.rfind('/');
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  const std::string_view name = path.substr(cut + 1);
  // The <= also refuses a bare ".trashinfo", whose entry name would be empty.
  if (name.size() <= kTrashInfoSuffix.size() || !name.ends_with(kTrashInfoSuffix)) return std::nullopt;
  const std::string_view dir = path.substr(0, cut);
  const size_t up = dir.rfind('/');
  // Only the direct parent counts: /h/Trash/info/sub/a.trashinfo gives "sub" and is refused.
  if (up == std::string_view::npos || dir.substr(up + 1) != "info") return std::nullopt;
  // Keeps the slash, so /h/Trash/info leaves "/h/Trash/" for "files/" to follow.
  std::string item(dir.substr(0, up + 1));
  item += "files/";
  item += name.substr(0, name.size() - kTrashInfoSuffix.size());
  return item;
}

}  // namespace tidyhawk::trash
