// The process-environment forms on POSIX systems (the Windows ones are in
// paths_windows_test.cc).
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testsupport/env.h"

namespace tidyhawk::platform {
namespace {

// The process-environment forms read the live environment on every call.
using testsupport::ScopedEnv;

// XDG_CONFIG_HOME is removed here because ConfigDir takes it ahead of HOME, and the .config result
// would then depend on the machine.
TEST(NativeTest, ReadsProcessEnvironment) {
  ASSERT_EQ(NativeStyle(), PathStyle::kPosix);
  EXPECT_EQ(OSKey(), "linux");
  ScopedEnv home("HOME", "/fixture/home");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv var("TIDYHAWK_TEST_VAR", "value");
  ScopedEnv abs("TIDYHAWK_TEST_DIR", "/fixture/dir");
  EXPECT_EQ(ExpandPath("~/x"), "/fixture/home/x");
  EXPECT_EQ(ExpandPath("%TIDYHAWK_TEST_DIR%/y"), "/fixture/dir/y");
  EXPECT_EQ(ExpandPath("%TIDYHAWK_TEST_VAR%/y").error().message(),
            "cannot expand \"%TIDYHAWK_TEST_VAR%/y\": the result \"value/y\" is not an absolute path");
  EXPECT_EQ(ConfigDir(), "/fixture/home/.config/tidyhawk");
  {
    // With XDG_CONFIG_HOME gone as well, ConfigDir has nothing left to fall back on, so both
    // errors name HOME.
    ScopedEnv gone("HOME", nullptr);
    EXPECT_EQ(ExpandPath("~/x").error().message(), "cannot expand \"~/x\": HOME is not set");
    EXPECT_EQ(ConfigDir().error().message(), "cannot find the configuration folder: HOME is not set");
  }
  EXPECT_EQ(GetEnv("TIDYHAWK_TEST_VAR"), "value");
  // An equals sign in the name must not match part of a raw NAME=value entry.
  EXPECT_EQ(GetEnv("TIDYHAWK_TEST_VAR=value"), std::nullopt);
  // The length keeps the NUL and the x in the view: 17 characters of name plus 2. A lookup that
  // stopped at the NUL would find the variable and give "value".
  EXPECT_EQ(GetEnv(std::string_view("TIDYHAWK_TEST_VAR\0x", 19)), std::nullopt);
  EXPECT_EQ(GetEnv(""), std::nullopt);
}

}  // namespace
}  // namespace tidyhawk::platform
