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

#include "config/config.h"

extern char** environ;

namespace tidyhawk::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kChildEnv = "TH_CONFIG_MOUNT_CHILD";

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the current test again in a child in a private mount namespace; its
// output is shown when it fails.
void rerunInMountNamespace(const fs::path& scratch) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string out = (scratch / "child-output").string();
  std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", self, filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildEnv) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "unshare", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(rc, 0) << "could not start unshare";
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out);
}

TEST(ConfigFault, SaveOntoARefusingDiskKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for read-only and tmpfs mounts in a private mount namespace";
  char tmpl[] = "/tmp/th-config-fault-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path scratch = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{scratch};
  if (!std::getenv(kChildEnv)) {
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
