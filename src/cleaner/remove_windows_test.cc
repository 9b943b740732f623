// Outright deletion and planning's disk reads on Windows, on real folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/plan.h"
#include "cleaner/remove.h"
#include "platform/utf16.h"
#include "tests/windows/testdir.h"

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using tidyhawk::testing::TestDir;

void writeFile(const std::string& path) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << "x";
}

bool exists(const std::string& path) {
  return GetFileAttributesW(platform::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RemoveWindows, DeletesTreesWithReadOnlyEntries) {
  TestDir dir;
  const std::string root = dir.str("victim");
  writeFile(root + "\\a.txt");
  writeFile(root + "\\sub\\deeper\\b.txt");
  writeFile(root + "\\sub\\c.txt");
  SetFileAttributesW(platform::Widen(root + "\\sub\\c.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(platform::Widen(root + "\\sub\\deeper").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(RemoveAll(root));
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(exists(dir.str()));

  const std::string file = dir.str("single.txt");
  writeFile(file);
  SetFileAttributesW(platform::Widen(file).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(RemoveAll(file));
  EXPECT_FALSE(exists(file));

  EXPECT_TRUE(RemoveAll(dir.str("never-there"))) << "a path already gone counts as removed";
}

TEST(RemoveWindows, ReportsTheFirstFailureAndGoesOn) {
  TestDir dir;
  const std::string root = dir.str("victim");
  writeFile(root + "\\held.txt");
  writeFile(root + "\\free.txt");
  // Open without delete sharing: the system refuses to delete it.
  HANDLE h = CreateFileW(platform::Widen(root + "\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Status st = RemoveAll(root);
  CloseHandle(h);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("remove " + root));
  EXPECT_FALSE(exists(root + "\\free.txt"));
  EXPECT_TRUE(exists(root + "\\held.txt"));
}

TEST(PlanDiskWindows, KindsAndListing) {
  TestDir dir;
  writeFile(dir.str("f.txt"));
  writeFile(dir.str("d\\g.txt"));
  const PlanDisk& disk = SystemDisk();
  EXPECT_EQ(disk.KindOf(dir.str("f.txt")), EntryKind::kFile);
  EXPECT_EQ(disk.KindOf(dir.str("d")), EntryKind::kDir);
  EXPECT_EQ(disk.KindOf(dir.str("nothing")), EntryKind::kMissing);
  auto names = disk.ListDir(dir.str());
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("f.txt", "d"));
  EXPECT_FALSE(disk.ListDir(dir.str("f.txt")));
  EXPECT_FALSE(disk.ListDir(dir.str("nothing")));
}

// A tree made from the Linux side (wine cannot make links): victim\sub\a.log,
// victim\link -> ..\outside, victim\file-link -> ..\outside\keep.txt,
// outside\keep.txt.
TEST(RemoveWindows, LinksAreNeverFollowed) {
  const char* tree = std::getenv("TIDYHAWK_REMOVE_TREE");
  if (!tree || !*tree) GTEST_SKIP() << "TIDYHAWK_REMOVE_TREE is not set (made by the CTest fixture)";
  const std::string root(tree);
  EXPECT_EQ(SystemDisk().KindOf(root + "\\victim\\link"), EntryKind::kLink);
  EXPECT_FALSE(SystemDisk().ListDir(root + "\\victim\\link"));
  Status st = RemoveAll(root + "\\victim");
  // What the links lead to is never touched.
  EXPECT_TRUE(exists(root + "\\outside\\keep.txt"));
  EXPECT_FALSE(exists(root + "\\victim\\sub"));
  // Wine shows Linux links to files as plain files and follows them on every
  // call: such a link is left in place and reported, never deleted through.
  if (!st) {
    EXPECT_THAT(st.error().message(), ::testing::StartsWith("remove " + root + "\\victim"));
  }
}

}  // namespace
}  // namespace tidyhawk::cleaner
