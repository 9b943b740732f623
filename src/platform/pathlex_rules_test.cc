/*
 * Table-driven checks of the path rules that cleaning, parent lookup, joining, depth and root
 * tests rest on. Rows carry their own style, so Windows and POSIX cases run side by side on any
 * system. Results are compared as exact text, so letter case and the kind of separator count.
 */
#include "platform/pathlex.h"

#include <gtest/gtest.h>

namespace tidyhawk::platform {
namespace {

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

struct TextCase {
  PathStyle style;
  const char* in;
  const char* want;
};

// The volume is split off before ".." is applied: in "C:\a\..\..\b" the first ".." removes "a",
// the second finds only the root and is dropped, giving "C:\b". With no root, as in "a\..\..", the
// second one is kept and the result is "..".
TEST(PathRules, Clean) {
  const TextCase cases[] = {
      {kWin, "C:/Temp//x/", "C:\\Temp\\x"},
      {kWin, "C:\\Temp\\.\\x\\..\\y", "C:\\Temp\\y"},
      {kWin, "C:\\", "C:\\"},
      {kWin, "C:\\\\", "C:\\"},
      {kWin, "C:/", "C:\\"},
      {kWin, "C:\\a\\..\\..\\b", "C:\\b"},
      {kWin, "C:\\R\\..\\Other\\f", "C:\\Other\\f"},
      {kWin, "c:\\temp", "c:\\temp"},
      {kWin, "\\\\host\\share\\a\\..\\b\\", "\\\\host\\share\\b"},
      {kWin, "//host/share/x", "\\\\host\\share\\x"},
      {kWin, "\\\\host\\share\\", "\\\\host\\share\\"},
      {kWin, "", "."},
      {kWin, "a\\..\\..", ".."},
      {kPosix, "", "."},
      {kPosix, "/", "/"},
      {kPosix, "//a//b/", "/a/b"},
      {kPosix, "/a/./b/../c", "/a/c"},
      {kPosix, "/../a", "/a"},
      {kPosix, "a\\b", "a\\b"},  // a backslash is part of a POSIX name
      {kPosix, "R/../Other/f", "Other/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in, c.style), c.want) << c.in;
}

// A share without a trailing separator is its own parent, while "\\host\share\x" goes up to
// "\\host\share\" with one. The parent of ".." is "." because the last component is cut off as
// text, whatever it means.
TEST(PathRules, Parent) {
  const TextCase cases[] = {
      {kWin, "C:\\", "C:\\"},
      {kWin, "C:\\a", "C:\\"},
      {kWin, "C:\\a\\b", "C:\\a"},
      {kWin, "\\\\host\\share\\x", "\\\\host\\share\\"},
      {kWin, "\\\\host\\share\\", "\\\\host\\share\\"},
      {kWin, "\\\\host\\share", "\\\\host\\share"},
      {kWin, "a\\b", "a"},
      {kWin, "a", "."},
      {kWin, ".", "."},
      {kPosix, "/", "/"},
      {kPosix, "/a", "/"},
      {kPosix, "/a/b", "/a"},
      {kPosix, "a", "."},
      {kPosix, ".", "."},
      {kPosix, "..", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentDir(c.in, c.style), c.want) << c.in;
    // A path is a volume's top exactly when its parent is the same text, so the row's two columns
    // give the answer. The std::string makes this compare contents; two const char* would compare
    // addresses.
    EXPECT_EQ(IsVolumeTop(c.in, c.style), std::string(c.in) == c.want) << c.in;
  }
}

TEST(PathRules, JoinAndDepth) {
  EXPECT_EQ(JoinWithSeparator("C:\\a", "b", kWin), "C:\\a\\b");
  // The separator is added even after "C:\", and cleaning then collapses the doubled one.
  EXPECT_EQ(JoinWithSeparator("C:\\", "b", kWin), "C:\\b");
  EXPECT_EQ(JoinWithSeparator("/a", "b", kPosix), "/a/b");
  EXPECT_EQ(JoinWithSeparator("/", "b", kPosix), "/b");
  EXPECT_EQ(PathDepth("C:\\a\\b", kWin), 2);
  // Depth counts separators, so "C:\" and "C:\a" both have depth 1.
  EXPECT_EQ(PathDepth("C:\\", kWin), 1);
  EXPECT_EQ(PathDepth("/a/b/c", kPosix), 3);
  EXPECT_EQ(PathDepth("a", kPosix), 0);
}

// The character right after the root decides: in "C:\Temp2\a" it is "2", so "C:\Temp" does not
// hold it.
TEST(PathRules, Under) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* root;
    bool want;
  };
  const Case cases[] = {
      {kWin, "C:\\Temp\\a", "C:\\Temp", true},
      {kWin, "C:\\Temp\\a\\b", "C:\\Temp", true},
      {kWin, "C:\\Temp", "C:\\Temp", false},
      {kWin, "C:\\Temp2\\a", "C:\\Temp", false},
      {kWin, "C:\\Temp\\a", "c:\\temp", false},  // no case folding
      {kWin, "C:\\x", "C:\\", false},            // a volume's top holds nothing
      {kWin, "\\\\host\\share\\x", "\\\\host\\share\\", false},
      {kWin, "\\\\host\\share\\x\\y", "\\\\host\\share\\x", true},
      {kPosix, "/r/a", "/r", true},
      {kPosix, "/r", "/r", false},
      {kPosix, "/r2/a", "/r", false},
      {kPosix, "/a", "/", false},
      {kPosix, "x/y", ".", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUnder(c.path, c.root, c.style), c.want) << c.path << " under " << c.root;

  // "/r/sub" is nested in "/r", so a path below it matches both and the longer root must win.
  const std::vector<std::string> roots = {"/r", "/r/sub", "/q"};
  EXPECT_TRUE(UnderAnyRoot("/q/x", roots, kPosix));
  EXPECT_FALSE(UnderAnyRoot("/s/x", roots, kPosix));
  EXPECT_EQ(*InnermostRoot("/r/sub/x", roots, kPosix), "/r/sub");
  // "/r/sub" is a textual prefix here too, but a "w" follows it, which leaves only "/r".
  EXPECT_EQ(*InnermostRoot("/r/subway/x", roots, kPosix), "/r");
  EXPECT_EQ(InnermostRoot("/r", roots, kPosix), nullptr);
}

}  // namespace
}  // namespace tidyhawk::platform
