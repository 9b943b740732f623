/*
 * Runs the lexical functions for cleaning, volume length, absoluteness and joining through tables
 * of inputs and expected results. The style is passed explicitly to each call, so neither the disk
 * nor the running system affects the outcome. Joining ends in a clean, and cleaning depends on the
 * volume length, so a mistake in the volume rules can show up as failures in several tests at
 * once.
 */
#include "platform/pathlex.h"

#include <gtest/gtest.h>

namespace tidyhawk::platform {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

// Leading ".." components are never removed by a later one: in "../../x/.." the last ".." takes
// away only "x", leaving "../..". Dots are special only as a whole component, so "..a" and "..b"
// are ordinary names. There is no volume in this style, so "//host/share/.." loses "share" and
// becomes "/host".
TEST(CleanTest, Posix) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/../x", "/x"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../x/..", "../.."},
      {"a/../..", ".."},
      {"a/b/../../..", ".."},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/c/../../..", "/"},
      {"a/..", "."},
      {"a/../b", "b"},
      {"..a/b", "..a/b"},
      {"a/..b", "a/..b"},
      {"a\\b\\..", "a\\b\\.."},  // a backslash is an ordinary character here
      {"C:/x", "C:/x"},
      {"//host/share/..", "/host"},
  };
  // The quotes keep an empty input visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in, PathStyle::kPosix), c.want) << "Clean(\"" << c.in << "\")";
}

TEST(CleanTest, Windows) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"\\", "\\"},
      {"/", "\\"},
      {"a/b/c", "a\\b\\c"},
      {"a\\\\b//c\\", "a\\b\\c"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:..", "C:.."},
      {"C:a\\..\\..", "C:.."},
      {"c:\\Users\\.\\x\\", "c:\\Users\\x"},
      {"C:\\Users\\someone\\AppData\\Local\\Temp\\..\\x", "C:\\Users\\someone\\AppData\\Local\\x"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host\\share\\x", "\\\\host\\share\\x"},
      {"\\\\host\\share\\x\\..\\..", "\\\\host\\share\\"},
      {"//host/share/x", "\\\\host\\share\\x"},
      {"\\\\host", "\\\\host"},
      {"\\\\.\\C:\\x\\..\\..", "\\\\.\\C:\\"},
      {"\\\\?\\C:\\a\\..", "\\\\?\\C:\\"},
      {"\\\\.\\UNC\\host\\share\\x\\..\\..", "\\\\.\\UNC\\host\\share\\"},
      // Cleaning never makes a relative path name a drive or a device.
      {"a\\..\\c:", ".\\c:"},
      {"a/../c:/x", ".\\c:\\x"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
      {"..\\..", "..\\.."},
      {"\\..\\x", "\\x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Clean(c.in, PathStyle::kWindows), c.want) << "Clean(\"" << c.in << "\")";
}

// The length stops before the separator that follows the volume: "\\host\share" is 2 + 4 + 1 + 5 =
// 12, and "\\.\UNC\h\s" is 11. When the share is missing, as in "\\host", the whole text counts. A
// drive must be a letter, so "1:\x" has no volume.
TEST(VolumeNameLengthTest, Windows) {
  const struct {
    const char* in;
    size_t want;
  } cases[] = {
      {"", 0},           {"C:", 2},          {"c:\\x", 2},          {"1:\\x", 0},
      {"x", 0},          {"\\x", 0},         {"\\\\host\\share\\x", 12},
      {"//host/share", 12}, {"\\\\host", 6}, {"\\\\.\\C:\\x", 6},  {"\\\\?\\C:", 6},
      {"\\\\.", 3},      {"\\??\\C:\\x", 6},  {"\\\\.\\UNC\\h\\s\\x", 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VolumeNameLength(c.in, PathStyle::kWindows), c.want) << "\"" << c.in << "\"";
  EXPECT_EQ(VolumeNameLength("C:\\x", PathStyle::kPosix), 0u);
  EXPECT_EQ(VolumeNameLength("//host/share", PathStyle::kPosix), 0u);
}

struct JoinCase {
  const char* a;
  const char* b;
  const char* want;
};

// In the Windows style a path without a volume is never absolute, so "/" is absolute only for
// POSIX. A drive needs a separator right after the colon. "//server/share" passes in both styles,
// as a rooted path in one and a UNC share in the other.
TEST(IsAbsoluteTest, BothStyles) {
  const struct {
    const char* path;
    bool posix, windows;
  } cases[] = {
      {"/", true, false},
      {"/home/x", true, false},
      {"", false, false},
      {".", false, false},
      {"~/x", false, false},
      {"home/x", false, false},
      {"C:\\", false, true},
      {"C:/x", false, true},
      {"c:\\x", false, true},
      {"C:", false, false},
      {"C:x", false, false},    // the working folder of drive C
      {"\\x", false, false},    // the current drive's root
      {"\\\\server\\share\\x", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\x", false, true},
      {"1:\\x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolute(c.path, PathStyle::kPosix), c.posix) << c.path;
    EXPECT_EQ(IsAbsolute(c.path, PathStyle::kWindows), c.windows) << c.path;
  }
}

// Two empty parts give "", not the "." that cleaning an empty path would return. A ".." in the
// second part may climb out of the first, as "../other" does.
TEST(JoinTest, Posix) {
  const JoinCase cases[] = {
      {"", "", ""},
      {"", "x", "x"},
      {"a", "", "a"},
      {"/", "x", "/x"},
      {"/", "/x", "/x"},
      {"/home/someone", ".config/google-chrome", "/home/someone/.config/google-chrome"},
      {"/home/someone/", "/.gradle", "/home/someone/.gradle"},
      {"/home/someone", "../other", "/home/other"},
      {"/home", "../../..", "/"},
      {"a", "../..", ".."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Join(c.a, c.b, PathStyle::kPosix), c.want) << "Join(\"" << c.a << "\", \"" << c.b << "\")";
}

// Nothing is inserted after "C:", so "x" stays relative to that drive. After a part ending in a
// separator, the second part loses its leading ones: "\" and "\host\share" give "\host\share",
// with a single backslash in front.
TEST(JoinTest, Windows) {
  const JoinCase cases[] = {
      {"", "", ""},
      {"", "x/y", "x\\y"},
      {"C:\\Users\\someone", ".config/google-chrome", "C:\\Users\\someone\\.config\\google-chrome"},
      {"C:\\Users\\someone\\", "/.gradle", "C:\\Users\\someone\\.gradle"},
      {"C:\\", "x", "C:\\x"},
      {"C:", "x", "C:x"},
      {"C:", "\\x", "C:\\x"},
      // Parts that are not a UNC path never join into one.
      {"\\", "\\host\\share", "\\host\\share"},
      {"/", "/x", "\\x"},
      {"\\\\host\\share", "x", "\\\\host\\share\\x"},
      {"C:\\a", "..\\..\\..", "C:\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Join(c.a, c.b, PathStyle::kWindows), c.want) << "Join(\"" << c.a << "\", \"" << c.b << "\")";
}

}  // namespace
}  // namespace tidyhawk::platform
