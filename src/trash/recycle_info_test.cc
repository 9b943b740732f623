#include "trash/recycle_info.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tidyhawk::trash {
namespace {

// A $I record as Windows writes it.
std::string recycleInfo(int version, const std::u16string& path, uint64_t filetime, int64_t size = 1234) {
  std::string b;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint64_t>(version), 8);
  put(static_cast<uint64_t>(size), 8);
  put(filetime, 8);
  std::u16string text = path + u'\0';
  // The stored length includes the NUL. Any version but 2, so also the unknown 3, gets the fixed
  // field of 260 units.
  if (version == 2) put(text.size(), 4);
  else text.resize(260, u'\0');
  for (char16_t c : text) put(c, 2);
  return b;
}

TEST(RecycleInfoTest, BothVersionsAndDamagedRecords) {
  // The 5 extra steps of 100 ns must vanish when the time is cut to whole seconds.
  const uint64_t ft = 116444736000000000ULL + 1741944620ULL * 10000000ULL + 5;
  const std::u16string path = u"C:\\Users\\\u00e9va\\cache\\\U0001F600.tmp";
  for (int version : {1, 2}) {
    auto r = ParseRecycleInfo(recycleInfo(version, path, ft));
    ASSERT_TRUE(r) << version;
    EXPECT_EQ(r->OriginalPath, "C:\\Users\\\xc3\xa9va\\cache\\\xf0\x9f\x98\x80.tmp");
    EXPECT_EQ(r->Deleted, 1741944620);
    EXPECT_EQ(r->Size, 1234);
  }
  // These are 38 bytes: the first 20 end inside the time, and dropping the last 4 leaves fewer
  // than the length of 5 units claims.
  const std::string good = recycleInfo(2, u"C:\\x", ft);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the header", good.substr(0, 20)},
      {"cut in the path", good.substr(0, good.size() - 4)},
      {"unknown version", recycleInfo(3, u"C:\\x", ft)},
      {"date before 1970", recycleInfo(2, u"C:\\x", 5)},
      {"empty path", recycleInfo(2, u"", ft)},
      {"lone surrogate", recycleInfo(2, std::u16string(u"C:\\") + char16_t(0xD800) + u"x", ft)},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseRecycleInfo(c.bytes)) << c.name;
}

}  // namespace
}  // namespace tidyhawk::trash
