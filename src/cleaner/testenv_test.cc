// The test binary's main. HOME and the XDG folders point into one fresh
// folder before any test runs (GLib caches the user folders on first use),
// so nothing here can reach the real home or the real trash; the fixture
// trash shares a filesystem with every test tree made under Root().
#include "cleaner/testenv.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace tidyhawk::cleaner::testing {

namespace {
std::string g_root;
}

const std::string& Root() { return g_root; }

std::string MakeTempDir(std::string_view name) {
  std::string tmpl = (std::filesystem::path(g_root) / (std::string(name) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

}  // namespace tidyhawk::cleaner::testing

int main(int argc, char** argv) {
  namespace t = tidyhawk::cleaner::testing;
  // TMPDIR, else /tmp; the user's temporary folder on Windows.
  std::error_code tec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(tec);
  if (tec) tmp = "/tmp";
  std::string tmpl = (tmp / "th-cleaner-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 1;
  }
  t::g_root = tmpl;
  std::filesystem::create_directories(tmpl + "/home");
  std::filesystem::create_directories(tmpl + "/data");
  std::filesystem::create_directories(tmpl + "/config");
  std::filesystem::create_directories(tmpl + "/cache");
  setenv("HOME", (tmpl + "/home").c_str(), 1);
#ifndef _WIN32
  // Under wine the Recycle Bin follows the Linux XDG_DATA_HOME that the test
  // runner gives every run; a Windows path here would mean nothing to it.
  setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
#endif
  setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
  // No session bus: GIO must not hand the trash to a daemon of the real user.
  setenv("GIO_USE_VFS", "local", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (!std::getenv("TH_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
  return rc;
}
