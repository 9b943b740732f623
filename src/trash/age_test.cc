// The trash age's shared reading of Recycle Bin folders.
#include "trash/age_internal.h"

#include <map>

#include <gtest/gtest.h>

namespace tidyhawk::trash {
namespace {

using platform::PathStyle;

// The Recycle Bin side of the trash rule's age: items, what lies inside a
// folder item and the records themselves take the time of their $I record.
TEST(BinTrashedAt, ItemsAndTheirInsidesTakeTheirRecordsTime) {
  auto record = [](uint64_t unixTime) {
    std::string b;
    auto put = [&](uint64_t v, int n) {
      for (int i = 0; i < n; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 8);
    put(10, 8);
    put(116444736000000000ULL + unixTime * 10000000ULL, 8);
    const std::u16string text = u"C:\\Users\\u\\x.tmp";
    put(text.size() + 1, 4);
    for (char16_t c : text) put(c, 2);
    put(0, 2);
    return b;
  };
  const std::string sid = "C:\\$Recycle.Bin\\S-1-5-21-1";
  std::map<std::string, std::string> files = {
      {sid + "\\$IAB12.tmp", record(1700000000)},
      {sid + "\\$IFOLD", record(1600000000)},
      {sid + "\\$IBROKEN.txt", "not a record"},
  };
  std::vector<std::string> reads;
  auto read = [&](const std::string& p) -> Result<std::string> {
    reads.push_back(p);
    auto it = files.find(p);
    if (it == files.end()) return Fail("no such file");
    return it->second;
  };
  const std::vector<std::string> roots = {"C:\\$Recycle.Bin"};
  const struct {
    std::string path;
    std::optional<std::time_t> want;
  } cases[] = {
      {sid + "\\$RAB12.tmp", 1700000000},
      {sid + "\\$IAB12.tmp", 1700000000},
      {"C:/$Recycle.Bin/S-1-5-21-1/$rAB12.tmp", 1700000000},  // either slash
      {sid + "\\$RFOLD\\deep\\inside.bin", 1600000000},
      {sid + "\\$RBROKEN.txt", std::nullopt},
      {sid + "\\$RNORECORD", std::nullopt},
      {sid + "\\desktop.ini", std::nullopt},
      {sid, std::nullopt},
      {"C:\\Elsewhere\\$RAB12.tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BinTrashedAt(c.path, roots, PathStyle::kWindows, read), c.want) << c.path;
}

}  // namespace
}  // namespace tidyhawk::trash
