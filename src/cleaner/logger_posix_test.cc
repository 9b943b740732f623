// Session logs and POSIX permissions: the user's umask may allow group
// writing; the logs never are.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cleaner/logger.h"
#include "cleaner/testenv.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;

TEST(LoggerPosix, NewFilesAndFoldersAreNotGroupWritable) {
  const std::string dir = testing::MakeTempDir("logger") + "/logs";
  const mode_t old = umask(002);
  auto s = Logger(dir).Start();
  umask(old);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_TRUE((*s)->Close().has_value());
  EXPECT_EQ(fs::status(dir + "/" + (*s)->ID() + ".jsonl").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace
}  // namespace tidyhawk::cleaner
