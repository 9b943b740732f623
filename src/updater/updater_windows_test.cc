// The Windows parts of the updater: BCrypt's SHA-256, temporary files and
// the swap of a running executable.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "tests/windows/testdir.h"
#include "updater/relaunch.h"
#include "updater/replace.h"
#include "updater/sha256.h"
#include "updater/tempfile.h"

namespace tidyhawk::updater {
namespace {

namespace fs = std::filesystem;
using tidyhawk::testing::TestDir;

std::string readFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(fs::u8path(path), std::ios::binary) << data;
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(platform::Widen(path).c_str()); }

TEST(Sha256Windows, KnownDigests) {
  struct Case {
    std::vector<std::string> pieces;
    std::string digest;
  };
  const std::string million(1000000, 'a');
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "b", "", "c"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{million.substr(0, 333333), million.substr(333333)},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto h = Sha256::New();
    ASSERT_TRUE(h) << h.error().message();
    for (const auto& p : c.pieces) (*h)->Update(p);
    EXPECT_EQ((*h)->HexDigest(), c.digest);
  }
}

TEST(TempFileWindows, NewFileWithExtensionAndNeverAnExistingOne) {
  TestDir dir;
  auto f = CreateTempFile(dir.str(), "tidyhawk-update-", ".exe");
  ASSERT_TRUE(f) << f.error().message();
  const std::string path = (*f)->path();
  const auto u8name = fs::u8path(path).filename().u8string();
  const std::string name(u8name.begin(), u8name.end());
  EXPECT_THAT(name, ::testing::StartsWith("tidyhawk-update-"));
  EXPECT_THAT(name, ::testing::EndsWith(".exe"));
  ASSERT_TRUE((*f)->Write("hello "));
  ASSERT_TRUE((*f)->Write("world"));
  ASSERT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ(readFile(path), "hello world");
  auto in = OpenInputFile(path);
  ASSERT_TRUE(in);
  EXPECT_EQ(*(*in)->ReadAll(), "hello world");
  in->reset();
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_TRUE(RemoveFile(path)) << "a file already gone is not an error";
  EXPECT_FALSE(OpenInputFile(path));
  EXPECT_FALSE(DefaultTempDir().empty());
}

// Run by the swap test in a copy of this binary, so that the copy's file is
// the image of a running program.
TEST(ReplaceWindows, DISABLED_StayRunning) { Sleep(60000); }

TEST(ReplaceWindows, SwapOfARunningExecutableLeavesAHiddenOld) {
  TestDir dir;
  auto self = RunningExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  const std::string exe = dir.str("app.exe");
  ASSERT_TRUE(CopyFileW(platform::Widen(*self).c_str(), platform::Widen(exe).c_str(), FALSE));
  const std::string old = OldSidePath(exe);
  // An ".old" left by an earlier update is deleted before the swap.
  writeFile(old, "stale");
  SetFileAttributesW(platform::Widen(old).c_str(), FILE_ATTRIBUTE_HIDDEN);

  std::wstring cmd = L"\"" + platform::Widen(exe) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=ReplaceWindows.DISABLED_StayRunning";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi));
  WaitForInputIdle(pi.hProcess, 2000);
  Sleep(1500);  // until the loader has mapped the image

  const std::string update = dir.str("download.exe");
  writeFile(update, "new version");
  Status st = InstallExecutable(update, exe, DefaultReplaceOps());
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(readFile(exe), "new version");
  EXPECT_FALSE(fs::exists(fs::u8path(NewSidePath(exe))));
  const DWORD a = attributes(old);
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << "the running program's file could be deleted";
  EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(fs::file_size(fs::u8path(old)), fs::file_size(fs::u8path(*self)));

  // The next update deletes the hidden ".old" (nothing runs it any more).
  writeFile(update, "newer version");
  ASSERT_TRUE(InstallExecutable(update, exe, DefaultReplaceOps()));
  EXPECT_EQ(readFile(exe), "newer version");
  EXPECT_EQ(attributes(old), INVALID_FILE_ATTRIBUTES);
}

TEST(ReplaceWindows, FailedSwapIsRolledBack) {
  TestDir dir;
  const std::string exe = dir.str("app.exe");
  writeFile(exe, "old version");
  const std::string update = dir.str("download.exe");
  writeFile(update, "new version");
  ReplaceOps ops = DefaultReplaceOps();
  auto rename = ops.Rename;
  ops.Rename = [&](const std::string& from, const std::string& to) -> Status {
    if (from == NewSidePath(exe)) return Fail("refused");
    return rename(from, to);
  };
  Status st = InstallExecutable(update, exe, ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the update failed and was rolled back: refused");
  EXPECT_EQ(readFile(exe), "old version");
}

TEST(RelaunchWindows, StartsAndReportsAMissingProgram) {
  TestDir dir;
  Status st = StartDetached(dir.str("missing.exe"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("start " + dir.str("missing.exe") + ": "));
}

}  // namespace
}  // namespace tidyhawk::updater
