// The test binary's main. HOME and the XDG folders point into one fresh
// folder before any test runs (GLib caches the user folders on first use),
// so nothing here can reach the real home or the real trash; the fixture
// trash shares a filesystem with every test tree made under Root().
#include "cleaner/testenv.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::cleaner::testing {

namespace {
std::string g_root;
}

const std::string& Root() { return g_root; }

std::string MakeTempDir(std::string_view name) { return testsupport::MakeUniqueDir(g_root, name).string(); }

}  // namespace tidyhawk::cleaner::testing

int main(int argc, char** argv) {
  namespace t = tidyhawk::cleaner::testing;
  namespace ts = tidyhawk::testsupport;
  // In the build folder (see testsupport/temp_dir.h), removed at the end
  // unless TH_KEEP_TEST_DIR is set.
  ts::TempDir root("th-cleaner-test");
  const std::string tmpl = root.str();
  t::g_root = tmpl;
  std::filesystem::create_directories(tmpl + "/home");
  std::filesystem::create_directories(tmpl + "/data");
  std::filesystem::create_directories(tmpl + "/config");
  std::filesystem::create_directories(tmpl + "/cache");
  ts::SetEnv("HOME", tmpl + "/home");
#ifndef _WIN32
  // Under wine the Recycle Bin follows the Linux XDG_DATA_HOME that the test
  // runner gives every run; a Windows path here would mean nothing to it.
  ts::SetEnv("XDG_DATA_HOME", tmpl + "/data");
#endif
  ts::SetEnv("XDG_CONFIG_HOME", tmpl + "/config");
  ts::SetEnv("XDG_CACHE_HOME", tmpl + "/cache");
  // No session bus: GIO must not hand the trash to a daemon of the real user.
  ts::SetEnv("GIO_USE_VFS", "local");
  ts::SetEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
