// Session logs on POSIX systems: permissions (the user's umask may allow
// group writing; the logs never are), links in and in place of the log
// folder, and a log folder that fills up.
//
// The full folder is a small tmpfs, which needs root; that test runs in a copy
// of this binary inside its own mount namespace (unshare -m), so the mount
// vanishes with it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"

#include "cleaner/logger.h"
#include "cleaner/testenv.h"

extern char** environ;

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeOld(const std::string& path, int daysOld) {
  std::ofstream(path) << "keep me\n";
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysOld));
}

// Runs the current test again in a child in a private mount namespace and
// fails when the child's run fails (its output is shown then).
void rerunInMountNamespace() {
  testsupport::RerunInMountNamespace(testing::MakeTempDir("child") + "/output");
}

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

TEST(LoggerPosix, ALogFolderThatIsALinkIsRefused) {
  const std::string base = testing::MakeTempDir("linked");
  const std::string elsewhere = base + "/elsewhere", logs = base + "/logs";
  fs::create_directories(elsewhere);
  // What lies behind the link: old files, one named like a session log.
  writeOld(elsewhere + "/20200101-000000.jsonl", 400);
  writeOld(elsewhere + "/precious.txt", 400);
  fs::create_directory_symlink(elsewhere, logs);
  const Logger logger(logs);

  auto pruned = logger.Prune(std::chrono::seconds(0));
  ASSERT_FALSE(pruned.has_value());
  EXPECT_THAT(pruned.error().message(), HasSubstr(logs + " is a symbolic link; refused"));
  auto started = logger.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().message(), HasSubstr("is a symbolic link"));
  auto listed = logger.List();
  ASSERT_FALSE(listed.has_value());
  EXPECT_THAT(listed.error().message(), HasSubstr("is a symbolic link"));
  EXPECT_TRUE(logger.Sessions().empty());
  EXPECT_FALSE(logger.Read("20200101-000000").has_value());

  EXPECT_EQ(readFile(elsewhere + "/20200101-000000.jsonl"), "keep me\n");
  EXPECT_EQ(readFile(elsewhere + "/precious.txt"), "keep me\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_symlink(logs));
}

TEST(LoggerPosix, LinksInsideTheFolderAreNeitherFollowedNorPruned) {
  const std::string base = testing::MakeTempDir("inner");
  const std::string outside = base + "/outside", logs = base + "/logs";
  fs::create_directories(outside);
  fs::create_directories(logs);
  writeOld(outside + "/20200101-000000.jsonl", 400);
  writeOld(outside + "/target", 400);
  // Links named like session logs: to an old file outside, to a folder, and
  // for the seconds a Start may fall in (a dangling link to a file not yet
  // there, which an append-open would have created outside).
  fs::create_symlink(outside + "/20200101-000000.jsonl", logs + "/20200101-000000.jsonl");
  fs::create_directory_symlink(outside, logs + "/20200102-000000.jsonl");
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 3; i++)
    fs::create_symlink(outside + "/created-" + std::to_string(i), logs + "/" + FormatSessionID(now + i) + ".jsonl");
  const Logger logger(logs);

  ASSERT_TRUE(logger.Prune(std::chrono::seconds(0)).has_value());
  EXPECT_TRUE(fs::is_symlink(logs + "/20200101-000000.jsonl"));
  EXPECT_EQ(readFile(outside + "/20200101-000000.jsonl"), "keep me\n");
  EXPECT_EQ(readFile(outside + "/target"), "keep me\n");

  auto s = logger.Start();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_THAT((*s)->ID(), ::testing::EndsWith("-2"));  // the link holds the plain name
  (*s)->Removed("/x", 1, 1);
  ASSERT_TRUE((*s)->Close().has_value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logs + "/" + (*s)->ID() + ".jsonl")));
  for (int i = 0; i < 3; i++) EXPECT_FALSE(fs::exists(outside + "/created-" + std::to_string(i)));

  // Listing shows regular files only; reading refuses a link.
  auto ids = logger.Sessions();
  EXPECT_THAT(ids, ::testing::ElementsAre((*s)->ID()));
  auto read = logger.Read("20200101-000000");
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error().message(), HasSubstr("symbolic link"));
}

TEST(LoggerPosix, AFullLogFolderIsReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs in a private mount namespace";
  if (!testsupport::InMountChild()) {
    rerunInMountNamespace();
    return;
  }
  const std::string logs = testing::MakeTempDir("full") + "/logs";
  fs::create_directories(logs);
  ASSERT_EQ(::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);

  struct Case {
    const char* name;
    int lines;  // 200-byte lines: 2 stay in the buffer until Close, 40 overflow it
  } cases[] = {{"the flush at close fails", 2}, {"a write of the full buffer fails", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fill the tmpfs; creating a file still works, writing to it does not.
    {
      std::ofstream fill(logs + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), block.size())) {
      }
    }
    auto s = Logger(logs).Start();
    ASSERT_TRUE(s.has_value()) << s.error().message();
    for (int i = 0; i < c.lines; i++) (*s)->Removed("/" + std::string(180, 'n'), 1, 1);
    if (c.lines > 20) {
      auto st = (*s)->WriteStatus();
      ASSERT_FALSE(st.has_value());
      EXPECT_THAT(st.error().message(), HasSubstr("no space left on device"));
    } else {
      EXPECT_TRUE((*s)->WriteStatus().has_value());
    }
    (*s)->End(CleanResult{});
    auto closed = (*s)->Close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_THAT(closed.error().message(), HasSubstr("write " + logs + "/" + (*s)->ID() + ".jsonl"));
    EXPECT_THAT(closed.error().message(), HasSubstr("no space left on device"));
    // Sticky: later calls say the same.
    EXPECT_EQ((*s)->Close().error().message(), closed.error().message());
    EXPECT_EQ((*s)->WriteStatus().error().message(), closed.error().message());
    fs::remove(logs + "/filler");
  }
  ::umount2(logs.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tidyhawk::cleaner
