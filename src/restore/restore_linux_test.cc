// Undo against real trees and the real freedesktop trash: a clean by the real
// engine, then the undo. HOME and XDG_DATA_HOME point into the run's own
// folder (this binary's main), so the home trash is a fixture. The test with
// a second file system mounts a ramfs, which needs root; it re-runs
// itself in a private mount namespace, so the mount vanishes with the child.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"
#include "cleaner/cleaner.h"
#include "restore/restore.h"

namespace tidyhawk::restore {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string g_root;

std::string makeTempDir(std::string_view name) {
  std::string tmpl = g_root + "/" + std::string(name) + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file with the given text and a fixed old modification time (seconds).
void writeFile(const std::string& path, const std::string& text, time_t mtime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  struct timespec times[2] = {{mtime, 0}, {mtime, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct FileState {
  std::string text;
  int64_t mtimeNs = 0;
  bool operator==(const FileState&) const = default;
};
// Every regular file below dir (links not followed): path -> content and mtime.
std::map<std::string, FileState> snapshot(const std::string& dir) {
  std::map<std::string, FileState> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) out[it->path().string()] = {"link:" + fs::read_symlink(it->path()).string(), 0};
    else if (S_ISREG(st.st_mode))
      out[it->path().string()] = {readFile(it->path().string()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

std::vector<std::string> paths(const std::vector<RestoreIssue>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i.Path);
  return out;
}

// Cleans every file listed, one rule per root, with the real engine.
std::string clean(const std::string& logs, const std::vector<std::pair<std::string, std::vector<std::string>>>& rules) {
  std::vector<cleaner::RuleBatch> batches;
  for (const auto& [root, files] : rules) {
    cleaner::RuleBatch b{"rule" + std::to_string(batches.size()), {root}, {}, false};
    for (const auto& f : files) b.Items.push_back({f, static_cast<int64_t>(fs::file_size(f))});
    batches.push_back(std::move(b));
  }
  auto r = cleaner::Engine(cleaner::Logger(logs)).Clean(nullptr, batches, nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r) return {};
  EXPECT_EQ(r->Errors, 0) << (r->ErrorSamples.empty() ? "" : r->ErrorSamples[0]);
  return r->SessionID;
}

TEST(UndoTest, RoundTripAcrossTrashesWithTakenAndLinkedPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a ramfs in a private mount namespace";
  if (!testsupport::InMountChild()) {
    testsupport::RerunInMountNamespace(makeTempDir("child") + "/output");
    return;
  }
  const std::string base = makeTempDir("undo");
  const std::string home = base + "/home-fs", logs = base + "/logs", elsewhere = base + "/elsewhere";
  const std::string mnt = base + "/mnt";
  fs::create_directories(mnt);
  fs::create_directories(elsewhere);
  ASSERT_EQ(::mount("ramfs", mnt.c_str(), "ramfs", 0, "mode=0755"), 0) << strerror(errno);
  fs::create_directory(fmt::format("{}/.Trash-{}", mnt, ::getuid()));
  ::chmod(fmt::format("{}/.Trash-{}", mnt, ::getuid()).c_str(), 0700);

  // One tree on the home trash's file system, one on a ramfs (another disk with a trash; a tmpfs has none).
  const time_t old = 1600000000;
  const std::vector<std::string> homeFiles = {
      home + "/cache/a.bin", home + "/cache/sub/b.bin",  // the whole folder: one collapsed target
      home + "/deep/x/y/c.txt",                          // target deep/x/y; deep/ is deleted before the undo
      home + "/keep/taken.txt", home + "/keep/stay.txt", // taken.txt is taken again before the undo
      home + "/linked/d.txt"};                           // linked/ becomes a link before the undo
  for (size_t i = 0; i < homeFiles.size(); i++) writeFile(homeFiles[i], fmt::format("home {}\n", i), old + i);
  // Files the clean leaves, so that the folders above are not taken whole.
  for (const char* kept : {"/keep/other", "/deep/x/other", "/linked/other"}) writeFile(home + kept, "kept", old);
  const std::vector<std::string> mntFiles = {mnt + "/data/m1.bin", mnt + "/data/n/m2.bin"};
  for (size_t i = 0; i < mntFiles.size(); i++) writeFile(mntFiles[i], fmt::format("tmpfs {}\n", i), old - i);
  const auto before = snapshot(home), beforeMnt = snapshot(mnt + "/data");

  const std::string id = clean(logs, {{home, homeFiles}, {mnt + "/data", mntFiles}});
  ASSERT_FALSE(id.empty());
  for (const auto& f : homeFiles) ASSERT_FALSE(fs::exists(f)) << f;
  ASSERT_FALSE(fs::is_empty(fmt::format("{}/.Trash-{}/files", mnt, ::getuid())));

  // The disk moves on: a path taken again, a folder swapped for a link.
  writeFile(home + "/keep/taken.txt", "new owner", old);
  fs::remove_all(home + "/deep");
  fs::remove_all(home + "/linked");
  fs::create_directory_symlink(elsewhere, home + "/linked");

  auto r = Undo(cleaner::Logger(logs), id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->UndoneSessionID, id);
  EXPECT_THAT(paths(r->Taken), ::testing::ElementsAre(home + "/keep/taken.txt"));
  EXPECT_TRUE(r->Gone.empty());
  ASSERT_EQ(r->Failed.size(), 1u);
  EXPECT_EQ(r->Failed[0].Path, home + "/linked/d.txt");
  EXPECT_THAT(r->Failed[0].Reason, HasSubstr("symbolic link"));
  EXPECT_EQ(r->Restored, 5);       // cache, deep/x/y, stay.txt, m1.bin, n
  EXPECT_EQ(r->FilesRestored, 6);  // as the clean logged them
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(readFile(home + "/keep/taken.txt"), "new owner");

  // Every restored file is back whole, with its times.
  auto after = snapshot(home);
  for (const auto& [path, state] : before) {
    if (std::find(homeFiles.begin(), homeFiles.end(), path) == homeFiles.end()) continue;  // not cleaned
    if (path == home + "/linked/d.txt" || path == home + "/keep/taken.txt") continue;
    EXPECT_EQ(after[path], state) << path;
  }
  EXPECT_EQ(snapshot(mnt + "/data"), beforeMnt);

  // The undo's own log names the clean and each restored target.
  const std::string text = *cleaner::Logger(logs).Read(r->SessionID);
  EXPECT_THAT(text, HasSubstr(fmt::format("\"action\":\"undo\",\"session\":\"{}\"", id)));
  size_t restoredLines = 0;
  for (size_t at = 0; (at = text.find("\"action\":\"restored\"", at)) != std::string::npos; at++) restoredLines++;
  EXPECT_EQ(restoredLines, static_cast<size_t>(r->Restored));
  EXPECT_THAT(text, HasSubstr("\"action\":\"restored\",\"path\":\"" + mnt + "/data/m1.bin\",\"files\":1,\"size\":8,\"rule\":\"rule1\""))
      << "an undo's lines name the rule the clean logged";
  EXPECT_THAT(text, HasSubstr("\"action\":\"session_end\""));

  // A second undo changes nothing: what came back is gone from the trash,
  // what stayed there stays.
  const auto once = snapshot(base);
  auto again = Undo(cleaner::Logger(logs), id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Restored, 0);
  EXPECT_EQ(again->Gone.size(), static_cast<size_t>(r->Restored));
  EXPECT_EQ(again->Taken.size(), 1u);
  EXPECT_EQ(again->Failed.size(), 1u);
  auto twice = snapshot(base);
  for (auto it = twice.begin(); it != twice.end();)  // the second undo's own log
    it = it->first.find(again->SessionID) != std::string::npos ? twice.erase(it) : std::next(it);
  EXPECT_EQ(twice, once);
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(UndoTest, UnknownSessionAndEmptyTrash) {
  const std::string logs = makeTempDir("logs");
  auto missing = Undo(cleaner::Logger(logs), "20200101-000000");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());

  // A logged target whose trash was emptied reports as gone, and nothing is made.
  const std::string dir = makeTempDir("emptied");
  writeFile(dir + "/f/x.txt", "x", 1600000000);
  const std::string id = clean(logs, {{dir, {dir + "/f/x.txt"}}});
  fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
  auto r = Undo(cleaner::Logger(logs), id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Restored, 0);
  EXPECT_THAT(paths(r->Gone), ::testing::ElementsAre(dir + "/f"));  // the folder, taken whole
  EXPECT_FALSE(fs::exists(dir + "/f"));
}

}  // namespace
}  // namespace tidyhawk::restore

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string tmpl =
      tidyhawk::testsupport::MakeUniqueDir(tidyhawk::testsupport::TestRoot(), "th-restore-test").string();
  tidyhawk::restore::g_root = tmpl;
  for (const char* d : {"home", "data", "config", "cache"}) fs::create_directories(tmpl + "/" + d);
  ::setenv("HOME", (tmpl + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  tidyhawk::testsupport::RemoveTree(tmpl);
  return rc;
}
