// Moves to the real freedesktop.org trash. The test binary has its own main:
// HOME and XDG_DATA_HOME point at the fixture before any test runs, and every
// fixture tree lies on the same filesystem as that trash, beside it, so the
// home trash is the one used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/temp_dir.h"
#include "trash/trash.h"

namespace tidyhawk::trash {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string g_root;  // the run's own folder: home, data (with the trash) and trees

std::string dataHome() { return g_root + "/data"; }
std::string trashFiles() { return dataHome() + "/Trash/files"; }
std::string trashInfo() { return dataHome() + "/Trash/info"; }

std::string newDir(const std::string& name) { return testsupport::MakeUniqueDir(g_root, name).string(); }

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The trash entry (name in Trash/files) whose .trashinfo names original.
std::string trashedAs(const std::string& original) {
  if (!fs::exists(trashInfo())) return {};
  for (const auto& e : fs::directory_iterator(trashInfo())) {
    std::string info = readFile(e.path());
    if (info.find("\nPath=" + original + "\n") != std::string::npos) {
      std::string name = e.path().filename();
      return name.substr(0, name.size() - std::string(".trashinfo").size());
    }
  }
  return {};
}

std::vector<std::string> removedPaths(const TrashResult& r) { return r.Removed; }

TEST(MoveToTrash, FilesAndFoldersLandInTheTrashWithTheirOriginalPaths) {
  const std::string outside = newDir("outside");
  writeFile(outside + "/keep.txt", "outside");
  const std::string dir = newDir("tree");
  writeFile(dir + "/one.log", "1");
  writeFile(dir + "/cache/a.bin", "a");
  writeFile(dir + "/cache/deep/b.bin", "b");
  writeFile(dir + "/cache/locked.bin", "ro");
  ::chmod((dir + "/cache/locked.bin").c_str(), 0444);
  // A link inside a folder moved whole, and a link handed in itself, both
  // pointing outside: each moves as a link, its target stays.
  fs::create_symlink(outside, dir + "/cache/out-dir");
  fs::create_symlink(outside + "/keep.txt", dir + "/out-file");

  const std::vector<std::string> paths = {dir + "/one.log", dir + "/cache", dir + "/out-file"};
  TrashResult r = MoveToTrash(paths);

  EXPECT_THAT(r.Failures, IsEmpty());
  EXPECT_EQ(r.Removed, paths);
  for (const auto& p : paths) EXPECT_FALSE(exists(p)) << p;

  const std::string log = trashedAs(dir + "/one.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(readFile(trashFiles() + "/" + log), "1");
  const std::string cache = trashedAs(dir + "/cache");
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(readFile(trashFiles() + "/" + cache + "/deep/b.bin"), "b");
  EXPECT_TRUE(fs::is_symlink(trashFiles() + "/" + cache + "/out-dir"));
  EXPECT_EQ(fs::status(trashFiles() + "/" + cache + "/locked.bin").permissions() & fs::perms::owner_write,
            fs::perms::none);
  const std::string link = trashedAs(dir + "/out-file");
  ASSERT_FALSE(link.empty());
  EXPECT_TRUE(fs::is_symlink(trashFiles() + "/" + link));

  EXPECT_EQ(readFile(outside + "/keep.txt"), "outside");
}

TEST(MoveToTrash, SameNameTwiceKeepsBoth) {
  const std::string a = newDir("same"), b = newDir("same");
  writeFile(a + "/dup.tmp", "first");
  writeFile(b + "/dup.tmp", "second");
  TrashResult r = MoveToTrash({a + "/dup.tmp", b + "/dup.tmp"});
  EXPECT_THAT(r.Failures, IsEmpty());
  const std::string first = trashedAs(a + "/dup.tmp"), second = trashedAs(b + "/dup.tmp");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(readFile(trashFiles() + "/" + first), "first");
  EXPECT_EQ(readFile(trashFiles() + "/" + second), "second");
}

TEST(MoveToTrash, EmptyListMakesNoRequest) {
  int calls = 0;
  Ops ops = SystemOps();
  ops.Trash = [&](std::span<const std::string>) {
    calls++;
    return Ok();
  };
  TrashResult r = MoveToTrash({}, ops);
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(r.Removed, IsEmpty());
  EXPECT_THAT(r.Failures, IsEmpty());
}

TEST(MoveToTrash, MissingPathIsAFailureWithTheTrashsMessage) {
  const std::string dir = newDir("missing");
  TrashResult r = MoveToTrash({dir + "/nothing-here"});
  EXPECT_THAT(r.Removed, IsEmpty());
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Path, dir + "/nothing-here");
  EXPECT_TRUE(r.Failures[0].Err.IsNotFound()) << r.Failures[0].Err.message();
}

// When the trash cannot take an item, the item stays where it is: there is no
// fallback to deleting it outright.
TEST(MoveToTrash, ItemTheTrashCannotTakeStaysOnDisk) {
  const std::string dir = newDir("refused");
  writeFile(dir + "/precious.txt", "data");
  writeFile(dir + "/folder/inner.txt", "inner");
  // The home trash cannot be made while a file sits where its folder belongs.
  const std::string trash = dataHome() + "/Trash";
  const std::string parked = dataHome() + "/Trash.parked";
  if (fs::exists(trash)) fs::rename(trash, parked);
  writeFile(trash, "not a folder");

  TrashResult r = MoveToTrash({dir + "/precious.txt", dir + "/folder"});

  fs::remove(trash);
  if (fs::exists(parked)) fs::rename(parked, trash);
  EXPECT_THAT(r.Removed, IsEmpty());
  ASSERT_EQ(r.Failures.size(), 2u);
  EXPECT_EQ(r.Failures[0].Path, dir + "/precious.txt");
  EXPECT_EQ(r.Failures[1].Path, dir + "/folder");
  EXPECT_THAT(r.Failures[0].Err.message(), HasSubstr("Trash is not a folder"));
  EXPECT_THAT(r.Failures[0].Err.message(), HasSubstr("left in place"));
  EXPECT_EQ(readFile(dir + "/precious.txt"), "data");
  EXPECT_EQ(readFile(dir + "/folder/inner.txt"), "inner");
}

TEST(MoveToTrash, SuccessClaimedButItemStillThere) {
  const std::string dir = newDir("liar");
  writeFile(dir + "/a", "a");
  writeFile(dir + "/b", "b");
  Ops ops = SystemOps();
  const auto real = ops.Trash;
  // The trash claims success for a but leaves it; b really moves.
  ops.Trash = [&](std::span<const std::string> paths) -> Status {
    for (const auto& p : paths)
      if (p != dir + "/a")
        if (Status s = real(std::span<const std::string>(&p, 1)); !s) return s;
    return Ok();
  };
  TrashResult r = MoveToTrash({dir + "/a", dir + "/b"}, ops);
  EXPECT_THAT(removedPaths(r), ElementsAre(dir + "/b"));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Path, dir + "/a");
  EXPECT_EQ(r.Failures[0].Err.message(), "the trash reported success but the item is still on disk");
  EXPECT_EQ(readFile(dir + "/a"), "a");
}

TEST(MoveToTrash, FailedStepIsReportedPerPath) {
  const std::string dir = newDir("fail");
  writeFile(dir + "/a", "a");
  writeFile(dir + "/b", "b");
  Ops ops = SystemOps();
  const auto real = ops.Trash;
  ops.Trash = [&](std::span<const std::string> paths) -> Status {
    if (paths.size() == 1 && paths[0] == dir + "/b") return Fail("injected failure");
    return real(paths);
  };
  TrashResult r = MoveToTrash({dir + "/a", dir + "/b"}, ops);
  EXPECT_THAT(removedPaths(r), ElementsAre(dir + "/a"));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Err.message(), "injected failure");
  EXPECT_TRUE(exists(dir + "/b"));
}

// Requests of several paths (the Windows shell takes 256 at once): what a
// request leaves behind, or a whole failed request, goes one path at a time.
TEST(MoveToTrash, MultiPathRequestsAndTheirRetries) {
  struct Case {
    const char* name;
    int files;
    std::set<int> failBatchFor;   // indexes whose presence fails the multi-path request
    std::set<int> leftByBatch;    // indexes a successful multi-path request leaves behind
    std::vector<size_t> wantCalls;
  };
  const std::vector<Case> cases = {
      {"all at once", 600, {}, {}, {256, 256, 88}},
      {"one left behind", 10, {}, {3}, {10, 1}},
      {"request fails", 3, {1}, {}, {3, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = newDir("batch");
    std::vector<std::string> paths;
    for (int i = 0; i < c.files; i++) {
      paths.push_back(dir + "/f" + std::to_string(i));
      writeFile(paths.back(), "x");
    }
    std::vector<size_t> calls;
    Ops ops = SystemOps();
    const auto real = ops.Trash;
    ops.BatchSize = 256;
    ops.Trash = [&](std::span<const std::string> chunk) -> Status {
      calls.push_back(chunk.size());
      for (size_t i = 0; i < chunk.size(); i++) {
        int index = std::stoi(fs::path(chunk[i]).filename().string().substr(1));
        if (chunk.size() > 1 && c.failBatchFor.contains(index)) return Fail("request failed");
      }
      for (const auto& p : chunk) {
        int index = std::stoi(fs::path(p).filename().string().substr(1));
        if (chunk.size() > 1 && c.leftByBatch.contains(index)) continue;
        if (Status s = real(std::span<const std::string>(&p, 1)); !s) return s;
      }
      return Ok();
    };
    TrashResult r = MoveToTrash(paths, ops);
    EXPECT_EQ(calls, c.wantCalls);
    EXPECT_THAT(r.Failures, IsEmpty());
    EXPECT_EQ(r.Removed.size(), paths.size());
    for (const auto& p : paths) EXPECT_FALSE(exists(p));
  }
}

}  // namespace
}  // namespace tidyhawk::trash

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace ts = tidyhawk::testsupport;
  // In the build folder, so the trees and the trash share a filesystem (a
  // tmpfs /tmp could not hold a home trash for trees elsewhere); removed at
  // the end unless TH_KEEP_TEST_DIR is set.
  ts::TempDir root("trash-test");
  const std::string tmpl = root.str();
  tidyhawk::trash::g_root = tmpl;
  fs::create_directories(tmpl + "/home");
  fs::create_directories(tmpl + "/data");
  ts::SetEnv("HOME", tmpl + "/home");
  ts::SetEnv("XDG_DATA_HOME", tmpl + "/data");
  // Plain local files only: no daemon of the real user is asked for anything.
  ts::SetEnv("GIO_USE_VFS", "local");
  ts::SetEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
