// Restore records told by their path alone.
#include "trash/record_path.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tidyhawk::trash {
namespace {

// The refused paths each break one rule: no entry name, a longer ending, a parent other than info,
// or no slash before info. In x.tar.gz.trashinfo only the last ending is cut.
TEST(RecordPath, TheItemOfARestoreRecord) {
  const struct {
    const char* path;
    std::optional<std::string> item;
  } cases[] = {
      {"/h/.local/share/Trash/info/a b.trashinfo", "/h/.local/share/Trash/files/a b"},
      {"/mnt/usb/.Trash-1000/info/x.tar.gz.trashinfo", "/mnt/usb/.Trash-1000/files/x.tar.gz"},
      {"/h/Trash/info/.trashinfo", std::nullopt},
      {"/h/Trash/info/a.trashinfo2", std::nullopt},
      {"/h/Trash/files/a.trashinfo", std::nullopt},
      {"/h/Trash/info/sub/a.trashinfo", std::nullopt},
      {"info/a.trashinfo", std::nullopt},
  };
  // Streams the path into a failure's message, since the loop has no trace of its own.
  for (const auto& c : cases) EXPECT_EQ(TrashItemOfRecord(c.path, platform::PathStyle::kPosix), c.item) << c.path;
  EXPECT_EQ(TrashItemOfRecord("C:\\Trash\\info\\a.trashinfo", platform::PathStyle::kWindows), std::nullopt);
}

}  // namespace
}  // namespace tidyhawk::trash
