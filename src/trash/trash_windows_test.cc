// The Recycle Bin through the real SHFileOperationW. Under wine the bin is
// the freedesktop.org trash in $XDG_DATA_HOME/Trash, which the test points at
// a folder of its own before the first shell call.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "tests/windows/testdir.h"
#include "trash/trash.h"
#include "trash/trash_windows.h"

namespace tidyhawk::trash {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Under wine the bin is $XDG_DATA_HOME/Trash, a folder that the test runner
// (cmake/wine-test.sh) makes for each run. Anywhere else these tests would
// fill the user's own Recycle Bin, so they run only there.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The runner's trash folder as wine shows it (drive Z: is the Linux root).
fs::path trashFiles() {
  const char* home = std::getenv("XDG_DATA_HOME");
  std::string p = std::string("Z:") + (home ? home : "") + "/Trash/files";
  for (auto& c : p)
    if (c == '/') c = '\\';
  return fs::u8path(p);
}

class TrashWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("XDG_DATA_HOME");
    if (!underWine() || !home || home[0] != '/')
      GTEST_SKIP() << "runs only under wine with XDG_DATA_HOME set by cmake/wine-test.sh";
  }
};

void writeFile(const std::string& path, const std::string& data = "x") {
  std::ofstream(fs::u8path(path), std::ios::binary) << data;
}

bool exists(const std::string& path) { return PresentNoFollow(path); }

// SystemOps with its shell request counted.
struct Counted {
  Ops ops = SystemOps();
  std::vector<size_t> calls;
  Counted() {
    ops.Trash = [this](std::span<const std::string> paths) {
      calls.push_back(paths.size());
      return ShDelete(paths);
    };
  }
};

TEST_F(TrashWindows, SystemOpsMatchTheShellContract) {
  const Ops& ops = SystemOps();
  EXPECT_EQ(ops.BatchSize, 256u);
  EXPECT_EQ(ops.StillThereMessage, "the shell reported success but the item is still on disk");
  EXPECT_TRUE(ops.Prepare);
}

TEST_F(TrashWindows, ShellCodesAreLowerCaseHex) {
  EXPECT_EQ(ShellCodeError(2).message(), "SHFileOperationW failed with code 0x2");
  EXPECT_EQ(ShellCodeError(124).message(), "SHFileOperationW failed with code 0x7c");
  EXPECT_EQ(ShellCodeError(0x402).message(), "SHFileOperationW failed with code 0x402");
}

TEST_F(TrashWindows, DoubleNullList) {
  std::vector<std::string> none;
  EXPECT_EQ(*DoubleNullList(none), std::wstring(1, L'\0'));
  std::vector<std::string> two{"C:\\a", "C:\\b\xc3\xa9"};
  EXPECT_EQ(*DoubleNullList(two), std::wstring(L"C:\\a\0C:\\b\u00e9\0\0", 12));
  std::vector<std::string> nul{"C:\\a", std::string("C:\\b\0c", 6)};
  auto r = DoubleNullList(nul);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains a NUL byte: invalid argument");
}

TEST_F(TrashWindows, EmptyListMakesNoShellCall) {
  Counted c;
  TrashResult r = MoveToTrash({}, c.ops);
  EXPECT_THAT(r.Removed, IsEmpty());
  EXPECT_THAT(r.Failures, IsEmpty());
  EXPECT_THAT(c.calls, IsEmpty());
}

TEST_F(TrashWindows, SixHundredPathsInThreeCallsInInputOrder) {
  tidyhawk::testing::TestDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    // Names whose sorted order differs from the input order.
    paths.push_back(dir.str(std::to_string((i * 7919) % 600) + ".tmp"));
    writeFile(paths.back());
  }
  Counted c;
  TrashResult r = MoveToTrash(paths, c.ops);
  EXPECT_THAT(c.calls, ElementsAre(256u, 256u, 88u));
  EXPECT_EQ(r.Removed, paths);
  EXPECT_THAT(r.Failures, IsEmpty());
  for (const auto& p : paths) EXPECT_FALSE(exists(p)) << p;
  // They went to the bin, not away.
  size_t inBin = 0;
  for (auto& e : fs::directory_iterator(trashFiles())) {
    if (e.path().extension() == ".tmp") inBin++;
  }
  EXPECT_GE(inBin, 600u);
}

TEST_F(TrashWindows, ReadOnlyFileIsMovedAfterItsAttributeIsCleared) {
  tidyhawk::testing::TestDir dir;
  const std::string file = dir.str("readonly.txt");
  writeFile(file);
  ASSERT_TRUE(SetFileAttributesW(platform::Widen(file).c_str(), FILE_ATTRIBUTE_READONLY));
  std::vector<std::string> cleared;
  Ops ops = SystemOps();
  ops.Prepare = [&](const std::string& p) {
    ClearReadOnly(p);
    cleared.push_back(p);
    DWORD attrs = GetFileAttributesW(platform::Widen(p).c_str());
    EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY) << "still read-only before the shell call";
  };
  TrashResult r = MoveToTrash({file}, ops);
  EXPECT_THAT(r.Removed, ElementsAre(file));
  EXPECT_THAT(r.Failures, IsEmpty());
  EXPECT_THAT(cleared, ElementsAre(file));
  EXPECT_FALSE(exists(file));
}

TEST_F(TrashWindows, ClearReadOnlyTouchesOnlyThePathItself) {
  tidyhawk::testing::TestDir dir;
  const std::string folder = dir.str("folder");
  const std::string inner = dir.str("folder\\inner.txt");
  ASSERT_TRUE(CreateDirectoryW(platform::Widen(folder).c_str(), nullptr));
  writeFile(inner);
  ASSERT_TRUE(SetFileAttributesW(platform::Widen(inner).c_str(), FILE_ATTRIBUTE_READONLY));
  ClearReadOnly(folder);
  EXPECT_TRUE(GetFileAttributesW(platform::Widen(inner).c_str()) & FILE_ATTRIBUTE_READONLY);
  // The folder goes whole, read-only content and all.
  TrashResult r = MoveToTrash({folder});
  EXPECT_THAT(r.Removed, ElementsAre(folder));
  EXPECT_FALSE(exists(folder));
}

TEST_F(TrashWindows, FailingChunkIsRetriedOneByOne) {
  tidyhawk::testing::TestDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(dir.str("f" + std::to_string(i)));
    writeFile(paths.back());
  }
  std::vector<size_t> calls;
  Ops ops = SystemOps();
  ops.Trash = [&](std::span<const std::string> p) -> Status {
    calls.push_back(p.size());
    if (p.size() > 1) return Fail(ShellCodeError(0x7c));
    return ShDelete(p);
  };
  TrashResult r = MoveToTrash(paths, ops);
  EXPECT_THAT(calls, ElementsAre(5u, 1u, 1u, 1u, 1u, 1u));
  EXPECT_EQ(r.Removed, paths);
  EXPECT_THAT(r.Failures, IsEmpty());
}

TEST_F(TrashWindows, PathLeftOnDiskIsRetriedAloneAndReported) {
  tidyhawk::testing::TestDir dir;
  const std::string a = dir.str("a"), b = dir.str("b"), c = dir.str("c");
  for (auto& p : {a, b, c}) writeFile(p);
  std::vector<size_t> calls;
  Ops ops = SystemOps();
  // The shell claims success but leaves b alone.
  ops.Trash = [&](std::span<const std::string> p) -> Status {
    calls.push_back(p.size());
    std::vector<std::string> others;
    for (auto& x : p)
      if (x != b) others.push_back(x);
    if (!others.empty()) return ShDelete(others);
    return Ok();
  };
  TrashResult r = MoveToTrash({a, b, c}, ops);
  EXPECT_THAT(calls, ElementsAre(3u, 1u));
  EXPECT_THAT(r.Removed, ElementsAre(a, c));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Path, b);
  EXPECT_EQ(r.Failures[0].Err.message(), "the shell reported success but the item is still on disk");
  EXPECT_TRUE(exists(b));
}

TEST_F(TrashWindows, PathWithNulFailsAloneAndOthersMove) {
  tidyhawk::testing::TestDir dir;
  const std::string good = dir.str("good");
  writeFile(good);
  const std::string bad = good + std::string("\0x", 2);
  TrashResult r = MoveToTrash({good, bad});
  EXPECT_THAT(r.Removed, ElementsAre(good));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Path, bad);
  EXPECT_EQ(r.Failures[0].Err.message(), "path contains a NUL byte: invalid argument");
}

TEST_F(TrashWindows, MissingPathReportsTheShellCode) {
  tidyhawk::testing::TestDir dir;
  const std::string missing = dir.str("never-there");
  Status s = ShDelete(std::span<const std::string>(&missing, 1));
  // Whatever the shell answers for a missing path (its code; an abort, since
  // the bin cannot take what is not there; or success), nothing is on disk.
  if (!s) {
    EXPECT_THAT(s.error().message(), ::testing::AnyOf(::testing::StartsWith("SHFileOperationW failed with code 0x"),
                                                      ::testing::Eq("the operation was aborted")));
  }
  EXPECT_FALSE(exists(missing));
}

// A Recycle Bin that cannot take the item: the shell must not delete it for
// good instead. Under wine the bin is unavailable when $XDG_DATA_HOME/Trash
// is not a folder; wine settles that once per process, so this runs as a
// ctest entry of its own (th_trash_tests_no_bin) that sets
// TIDYHAWK_TRASH_UNAVAILABLE before the first shell call of the process.
class TrashWindowsNoBin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("XDG_DATA_HOME");
    if (!underWine() || !home || home[0] != '/' || !std::getenv("TIDYHAWK_TRASH_UNAVAILABLE"))
      GTEST_SKIP() << "runs only under wine as th_trash_tests_no_bin (TIDYHAWK_TRASH_UNAVAILABLE)";
    fs::path trash = trashFiles().parent_path();
    std::error_code ec;
    if (!fs::exists(trash, ec)) std::ofstream(trash) << "not a folder";
    ASSERT_TRUE(fs::is_regular_file(trash, ec)) << "the bin is already in use by this process";
  }
};

TEST_F(TrashWindowsNoBin, ItemIsKeptAndReportedNeverDeletedForGood) {
  tidyhawk::testing::TestDir dir;
  const std::string file = dir.str("precious.txt");
  const std::string folder = dir.str("folder");
  writeFile(file, "keep me");
  ASSERT_TRUE(CreateDirectoryW(platform::Widen(folder).c_str(), nullptr));
  writeFile(dir.str("folder\\inner.txt"), "keep me too");
  TrashResult r = MoveToTrash({file, folder});
  EXPECT_THAT(r.Removed, IsEmpty());
  ASSERT_EQ(r.Failures.size(), 2u);
  EXPECT_EQ(r.Failures[0].Path, file);
  EXPECT_EQ(r.Failures[0].Err.message(), "the operation was aborted");
  EXPECT_EQ(r.Failures[1].Path, folder);
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(exists(dir.str("folder\\inner.txt")));
}

}  // namespace
}  // namespace tidyhawk::trash
