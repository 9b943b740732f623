/*
 * Runs the current GoogleTest test a second time under unshare and turns that run's exit status
 * into this test's result. The child is this same binary, filtered to one test, with
 * kMountChildEnv added to its environment for InMountChild to find. A test has to ask InMountChild
 * first and call RerunInMountNamespace only when it is false, or each child would start another.
 */
#include "testsupport/rerun_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tidyhawk::testsupport {

bool InMountChild() { return std::getenv(kMountChildEnv) != nullptr; }

void RerunInMountNamespace(const std::string& outputPath) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // Resolved here, because in the child /proc/self/exe would name unshare while it starts the
  // test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", self, filter,
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kMountChildEnv) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open, so that stderr joins stdout in the file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "unshare", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself; on failure the test ends here, with no child to
  // wait for.
  ASSERT_EQ(rc, 0) << "could not start unshare";
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(outputPath, std::ios::binary);
  std::stringstream output;
  output << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.str();
}

}  // namespace tidyhawk::testsupport
