// Sizes, counts and names as the command line prints them.
#include "app/format.h"

#include <gtest/gtest.h>

namespace tidyhawk::app {
namespace {

TEST(Format, TerminalSafeEscapesControlsAndBadBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"/home/u/.cache/plain name.bin", "/home/u/.cache/plain name.bin"},
      {"C:\\Users\\u\\a.tmp", "C:\\Users\\u\\a.tmp"},  // backslashes stay
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m \xc2\x85 \xc2\x80", "c1 \\u009b31m \\u0085 \\u0080"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is printable
      {"rtl \xe2\x80\xae" "fdp.exe", "rtl \\u202efdp.exe"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u2028 ps \\u2029"},
      {"bad\xff", "bad\\xff"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
      {"\x9b" "31m raw C1 byte", "\\x9b31m raw C1 byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.want) << c.in;
  // Nothing of what comes out is a control character.
  std::string all;
  for (int b = 0; b < 256; b++) all.push_back(static_cast<char>(b));
  for (unsigned char c : TerminalSafe(all)) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
}

TEST(Format, BytesAndDigits) {
  EXPECT_EQ(FormatBytes(512), "512 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KB");
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
  EXPECT_EQ(GroupDigits(-1000), "-1,000");
}

}  // namespace
}  // namespace tidyhawk::app
