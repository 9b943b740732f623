// The Windows directory walk on real folders: backslash joins, sizes and
// times from the listing, case-blind matching, and reparse points left alone.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "scanner/walker.h"
#include "tests/windows/testdir.h"

namespace tidyhawk::scanner {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using tidyhawk::testing::TestDir;

// Builds small folder trees on disk, runs the public Walker over them, and compares the paths,
// sizes and errors it returns with what was written. The helpers create files of a known size,
// push a last-write time into the past and shape a rules::Target, which walk() then runs under the
// background context. Path lists are compared without regard to order, because several workers
// take folders from one queue and hand over matches as each folder is done.
void writeFile(const std::string& path, size_t size) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << std::string(size, 'x');
}

// Only the last-write time moves; the two null arguments of SetFileTime leave creation and access
// times alone. ASSERT_NE returns from this helper alone, so a file that cannot be opened marks the
// test failed while the caller runs on.
void setAge(const std::string& path, std::chrono::hours age) {
  HANDLE h = CreateFileW(platform::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  // FILETIME counts ticks of 100 ns, so one hour is 3600 * 10,000,000 = 36,000,000,000 ticks. The
  // subtraction is done on the joined 64 bits so that a borrow from the low half reaches the high
  // half.
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 3600ULL * 10000000ULL;
  FILETIME ft{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
}

std::vector<std::string> paths(const FileList& m) {
  std::vector<std::string> out;
  for (const auto& f : m) out.push_back(f.Path);
  return out;
}

rules::Target target(std::string pattern, std::string maxAge = "", int64_t minSize = 0) {
  rules::Target t;
  t.Pattern = std::move(pattern);
  t.MaxAge = std::move(maxAge);
  t.MinSize = minSize;
  return t;
}

Result<FileList> walk(const std::string& root, rules::Target t) {
  return Walker().Walk(Context::Background(), root, t);
}

TEST(WalkerWindows, MatchesWithBackslashJoinsSizesAndCase) {
  TestDir dir;
  const std::string root = dir.str("root");
  writeFile(root + "\\A.LOG", 10);
  writeFile(root + "\\sub\\b.log", 20);
  writeFile(root + "\\sub\\deeper\\C.Log", 30);
  writeFile(root + "\\sub\\keep.txt", 40);
  // The escapes are the UTF-8 bytes of the folder Été and the file café.log.
  writeFile(root + "\\\xc3\x89t\xc3\xa9\\caf\xc3\xa9.log", 5);

  auto all = walk(root, {});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 5u);
  for (const auto& m : *all) {
    EXPECT_EQ(m.Path.find('/'), std::string::npos) << m.Path;
    EXPECT_EQ(static_cast<uintmax_t>(m.Size), fs::file_size(fs::u8path(m.Path))) << m.Path;
  }

  auto top = walk(root, target("*.log"));
  ASSERT_TRUE(top);
  EXPECT_THAT(paths(*top), UnorderedElementsAre(root + "\\A.LOG"));

  auto deep = walk(root, target("**/*.LOG"));
  ASSERT_TRUE(deep);
  EXPECT_THAT(paths(*deep), UnorderedElementsAre(root + "\\sub\\b.log", root + "\\sub\\deeper\\C.Log",
                                                  root + "\\\xc3\x89t\xc3\xa9\\caf\xc3\xa9.log"));

  // Non-ASCII names are lower-cased by the system's full mapping.
  auto accented = walk(root, target("\xc3\xa9t\xc3\xa9/*"));
  ASSERT_TRUE(accented);
  EXPECT_THAT(paths(*accented), UnorderedElementsAre(root + "\\\xc3\x89t\xc3\xa9\\caf\xc3\xa9.log"));

  // A root given with a trailing backslash gets no second one.
  auto slash = walk(root + "\\", target("*.log"));
  ASSERT_TRUE(slash);
  EXPECT_THAT(paths(*slash), UnorderedElementsAre(root + "\\A.LOG"));
}

TEST(WalkerWindows, SizeAndAgeFiltersUseTheListing) {
  TestDir dir;
  const std::string root = dir.str("root");
  writeFile(root + "\\small", 99);
  writeFile(root + "\\exact", 100);
  writeFile(root + "\\old", 200);
  setAge(root + "\\old", std::chrono::hours(24 * 8));
  // The size limit includes its own value: 99 is dropped, 100 is kept.
  auto big = walk(root, target("", "", 100));
  ASSERT_TRUE(big);
  EXPECT_THAT(paths(*big), UnorderedElementsAre(root + "\\exact", root + "\\old"));
  // Only "old", set back 8 days, is past the 7 days; the other two were written moments ago.
  auto old = walk(root, target("", "7d"));
  ASSERT_TRUE(old);
  EXPECT_THAT(paths(*old), UnorderedElementsAre(root + "\\old"));
}

TEST(WalkerWindows, MissingRootAndCancellation) {
  TestDir dir;
  auto missing = walk(dir.str("nowhere"), {});
  ASSERT_FALSE(missing);
  // Only the start is compared, as the rest is the system's own error text.
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("stat " + dir.str("nowhere") + ": "));
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);

  // The root has to exist: WalkTree opens it before it looks at the context, so a missing one
  // would give the stat error instead.
  writeFile(dir.str("a"), 1);
  auto ctx = Context::Background();
  ctx->Cancel();
  auto cancelled = Walker().Walk(ctx, dir.str(), {});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), CancelledError().message());
}

TEST(WalkerWindows, ManyFoldersOnManyWorkers) {
  TestDir dir;
  std::vector<std::string> want;
  // 40 folders with 5 subfolders each make 200 files and, with the root, 241 folders to list, far
  // more than the 32 workers the walker allows itself.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 5; ++j) {
      want.push_back(dir.str("d" + std::to_string(i) + "\\e" + std::to_string(j) + "\\f.cache"));
      writeFile(want.back(), 1);
    }
  auto got = walk(dir.str(), target("**/f.cache"));
  ASSERT_TRUE(got);
  EXPECT_THAT(paths(*got), UnorderedElementsAreArray(want));
}

// A tree made from the Linux side before the test (wine cannot make links
// itself): real\sub\a.log, real\link -> ..\outside, outside\b.log. Wine shows
// the folder link as a reparse point, which the walk must not enter.
TEST(WalkerWindows, FolderLinkIsNeverEntered) {
  const char* tree = std::getenv("TIDYHAWK_LINK_TREE");
  if (!tree || !*tree) GTEST_SKIP() << "TIDYHAWK_LINK_TREE is not set (made by the CTest fixture)";
  const std::string real = std::string(tree) + "\\real";
  auto got = walk(real, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(paths(*got), UnorderedElementsAre(real + "\\sub\\a.log"));
  auto pattern = walk(real, target("**/*.log"));
  ASSERT_TRUE(pattern);
  EXPECT_THAT(paths(*pattern), UnorderedElementsAre(real + "\\sub\\a.log"));
  // The link itself as the root is followed, as a target folder may be one.
  auto viaLink = walk(real + "\\link", {});
  ASSERT_TRUE(viaLink) << viaLink.error().message();
  // The one file is b.log in the link's target.
  EXPECT_EQ(viaLink->size(), 1u);
}

}  // namespace
}  // namespace tidyhawk::scanner
