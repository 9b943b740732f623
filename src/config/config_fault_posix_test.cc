// Saving the settings onto a disk that refuses: a read-only configuration
// folder and a full disk. The save fails with the system's reason, the old
// file stays whole and readable, and no temporary file is left behind.
//
// Mounts need root; that part runs in a copy of this binary inside its own
// mount namespace (unshare -m), so the mounts vanish with it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"

#include "config/config.h"

extern char** environ;

namespace tidyhawk::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the current test again in a child in a private mount namespace; its
// output is shown when it fails.
void rerunInMountNamespace(const fs::path& scratch) {
  testsupport::RerunInMountNamespace((scratch / "child-output").string());
}

TEST(ConfigFault, SaveOntoARefusingDiskKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for read-only and tmpfs mounts in a private mount namespace";
  const testsupport::TempDir tmp("th-config-fault");
  const fs::path& scratch = tmp.path();
  if (!testsupport::InMountChild()) {
    rerunInMountNamespace(scratch);
    return;
  }

  const fs::path dir = scratch / "tidyhawk", file = dir / "config.json";
  struct Case {
    std::string name;
    std::function<void()> refuse;  // turns the disk against the next save
    std::string reason;            // in the error's text
  } cases[] = {
      {"read-only configuration folder",
       [&] {
         ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
         ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
             << strerror(errno);
       },
       "read-only file system"},
      {"full disk",
       [&] {
         std::ofstream out(dir / "filler", std::ios::binary);
         const std::string block(16 * 1024, 'z');
         while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {}
       },
       "no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh small tmpfs of its own.
    fs::create_directories(dir);
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    Store store(file.string());
    UserConfig old{{"chrome_history"}, true, 7, 2};
    ASSERT_TRUE(store.Save(old));
    const std::string before = readText(file);

    c.refuse();
    UserConfig big;
    for (int i = 0; i < 500; i++) big.DisabledRules.push_back("rule_" + std::to_string(i));
    Status st = store.Save(big);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith("save configuration: "));
    std::string lower = st.error().message();
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(lower, HasSubstr(c.reason));

    EXPECT_EQ(readText(file), before);
    auto loaded = store.Load();
    EXPECT_FALSE(loaded.Err);
    EXPECT_EQ(loaded.Config, old);
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "config.json" || name == "filler") << "left behind: " << name;
    }
    ::umount2(dir.c_str(), MNT_DETACH);  // the bind mount, if any
    ::umount2(dir.c_str(), MNT_DETACH);  // the tmpfs
  }
}

}  // namespace
}  // namespace tidyhawk::config
