// Path expansion against the real Windows environment, whose variable names
// ignore letter case.
#include <gtest/gtest.h>

#include "platform/paths.h"

#include <windows.h>

namespace tidyhawk::platform {
namespace {

TEST(PathsWindows, VariablesIgnoreLetterCase) {
  // The values stay set in this process after the test, so a test that runs later must set
  // whatever it relies on.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\hawk\\AppData\\Local"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\hawk"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\hawk\\AppData\\Roaming"));
  EXPECT_EQ(NativeStyle(), PathStyle::kWindows);
  EXPECT_EQ(OSKey(), "windows");
  EXPECT_EQ(ExpandPath("%localappdata%\\Temp"), "C:\\Users\\hawk\\AppData\\Local\\Temp");
  EXPECT_EQ(ExpandPath("%LocalAppData%\\Temp"), "C:\\Users\\hawk\\AppData\\Local\\Temp");
  EXPECT_EQ(ExpandPath("~/Downloads"), "C:\\Users\\hawk\\Downloads");
  EXPECT_EQ(ConfigDir(), "C:\\Users\\hawk\\AppData\\Roaming\\tidyhawk");
  EXPECT_EQ(GetEnv("appdata"), std::optional<std::string>("C:\\Users\\hawk\\AppData\\Roaming"));
  EXPECT_EQ(GetEnv("TIDYHAWK_SURELY_UNSET_VARIABLE"), std::nullopt);
  // The error repeats the name in the letter case of the input, since there is no variable whose
  // spelling it could take.
  EXPECT_EQ(ExpandPath("%tidyhawk_surely_unset_variable%\\x").error().message(),
            "cannot expand \"%tidyhawk_surely_unset_variable%\\x\": tidyhawk_surely_unset_variable is not set");
}

TEST(PathsWindows, NonAsciiValuesSurviveTheRoundTrip) {
  // The value goes in as UTF-16 and must come out as UTF-8: U+00E9 becomes the bytes c3 a9, and
  // U+65E5 becomes e6 97 a5. The lookup below again uses another letter case.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TIDYHAWK_TEST_DIR", L"C:\\D\u00e9j\u00e0 \u65e5\u672c"));
  EXPECT_EQ(ExpandPath("%tidyhawk_test_dir%\\x"), "C:\\D\xc3\xa9j\xc3\xa0 \xe6\x97\xa5\xe6\x9c\xac\\x");
}

}  // namespace
}  // namespace tidyhawk::platform
