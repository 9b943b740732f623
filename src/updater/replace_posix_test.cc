/*
 * Drives InstallExecutable() on real files in a scratch folder, both with the system's operations
 * and with FaultyOps, which logs the calls and makes one chosen step fail. Fixture supplies the
 * old program and the update, and the tests then look at the folder to see which files are left
 * and what they hold. The log pins the order of the steps, and the file contents prove that a
 * failed update left the old program usable. A last test covers the names of the temporary files
 * that downloads are written to.
 */
#include "updater/replace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/tempfile.h"
#include "updater/test_support.h"

namespace tidyhawk::updater {
namespace {

using testing::ReadText;
using testing::ScratchDir;
using testing::WriteText;

// A copy of a real executable and a downloaded replacement beside it.
struct Fixture {
  // Declared first because the two paths below are built from it.
  ScratchDir dir;
  std::string exe = dir / "tidyhawk";
  std::string update = dir / "tidyhawk-update-1.bin";
  std::string old_content;

  Fixture() {
    std::filesystem::copy_file("/bin/true", exe);
    // Kept to recognise the old program later, whether it is back at its own path or still under
    // the ".old" name.
    old_content = ReadText(exe);
    WriteText(update, "#!/bin/sh\nexit 0\n");
  }
};

// The system's operations, with one step made to fail and every call logged.
struct FaultyOps {
  explicit FaultyOps(std::string step = "") : fail(std::move(step)) {}
  std::vector<std::string> log;
  // An empty string makes no step fail; the log is still kept.
  std::string fail;  // "write", "remove-old-before", "to-old", "to-exe", "back", "remove-old-after"
  ReplaceOps base = DefaultReplaceOps();

  // The returned functions hold a pointer to this object, so it must outlive them.
  ReplaceOps ops(const std::string& exe) {
    const std::string old_path = OldSidePath(exe);
    auto injected = [](std::string_view what) { return Fail(fmt::format("injected {} failure", what)); };
    return ReplaceOps{
        .WriteFile =
            [this, injected](const std::string& p, std::string_view data, const std::string& like) -> Status {
          // Each call is logged before it can fail, so the log shows attempts and not successes.
          log.push_back("write " + std::filesystem::path(p).filename().string());
          if (fail == "write") return injected("write");
          return base.WriteFile(p, data, like);
        },
        .Remove = [this, old_path, injected](const std::string& p) -> Status {
          log.push_back("remove " + std::filesystem::path(p).filename().string());
          // The ".old" file is removed twice in one update, before and after the swap. The rename
          // of ".tidyhawk.new" found in the log tells the two apart, so "remove-old-after" lets
          // the first removal through.
          bool swapped = std::find(log.begin(), log.end(), "rename .tidyhawk.new tidyhawk") != log.end();
          if (p == old_path && fail == (swapped ? "remove-old-after" : "remove-old-before"))
            return injected("remove");
          return base.Remove(p);
        },
        .Rename = [this, exe, old_path, injected](const std::string& from, const std::string& to) -> Status {
          log.push_back("rename " + std::filesystem::path(from).filename().string() + " " +
                        std::filesystem::path(to).filename().string());
          if (to == old_path && fail == "to-old") return injected("rename");
          // "back" has to fail this rename as well, since the way back is tried only after the new
          // file could not be moved in.
          if (to == exe && from != old_path && (fail == "to-exe" || fail == "back")) return injected("rename");
          if (to == exe && from == old_path && fail == "back") return injected("way back");
          return base.Rename(from, to);
        },
        .Hide = [this](const std::string& p) -> Status {
          log.push_back("hide " + std::filesystem::path(p).filename().string());
          return Ok();
        },
    };
  }
};

TEST(InstallExecutable, SwapsInTheNewFileAndDropsTheOld) {
  Fixture f;
  ASSERT_TRUE(InstallExecutable(f.update, f.exe, DefaultReplaceOps()));
  EXPECT_EQ(ReadText(f.exe), "#!/bin/sh\nexit 0\n");
  struct stat st;
  ASSERT_EQ(::stat(f.exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // the mode of /bin/true, not the download's 0600
  // Neither side file is left. The download is still there because InstallExecutable() only reads
  // it; deleting it is up to the caller.
  EXPECT_EQ(f.dir.Names(), (std::vector<std::string>{"tidyhawk", "tidyhawk-update-1.bin"}));
}

TEST(InstallExecutable, OldFileThatCannotBeDeletedIsHiddenAndRemovedByTheNextUpdate) {
  Fixture f;
  FaultyOps faulty("remove-old-after");
  ASSERT_TRUE(InstallExecutable(f.update, f.exe, faulty.ops(f.exe)));
  // A refused removal after the swap is no failure: the install succeeds and ends with the call to
  // hide the file.
  EXPECT_EQ(faulty.log, (std::vector<std::string>{"write .tidyhawk.new", "remove .tidyhawk.old",
                                                  "rename tidyhawk .tidyhawk.old",
                                                  "rename .tidyhawk.new tidyhawk", "remove .tidyhawk.old",
                                                  "hide .tidyhawk.old"}));
  EXPECT_EQ(ReadText(f.dir / ".tidyhawk.old"), f.old_content);

  WriteText(f.update, "second");
  FaultyOps next;
  ASSERT_TRUE(InstallExecutable(f.update, f.exe, next.ops(f.exe)));
  // Entry 0 is the write of the new file, so entry 1 is the removal before the swap, which clears
  // the file the first update had to leave.
  EXPECT_EQ(next.log[1], "remove .tidyhawk.old");
  EXPECT_EQ(ReadText(f.exe), "second");
  EXPECT_EQ(f.dir.Names(), (std::vector<std::string>{"tidyhawk", "tidyhawk-update-1.bin"}));
}

TEST(InstallExecutable, FailureOfAnyStepIsRolledBack) {
  // Covers the four steps up to the swap. "remove-old-after" is not among them, as a failure there
  // does not fail the update.
  for (std::string step : {"write", "remove-old-before", "to-old", "to-exe"}) {
    SCOPED_TRACE(step);
    Fixture f;
    // Gives the removal before the swap a real file to delete.
    WriteText(f.dir / ".tidyhawk.old", "left by an earlier update");
    FaultyOps faulty(step);
    Status st = InstallExecutable(f.update, f.exe, faulty.ops(f.exe));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("the update failed and was rolled back: injected "))
        << st.error().message();
    // The wrapped error stays reachable behind the longer message.
    ASSERT_NE(st.error().cause(), nullptr);
    EXPECT_EQ(ReadText(f.exe), f.old_content);
    EXPECT_FALSE(std::filesystem::exists(f.dir / ".tidyhawk.new"));
  }
}

TEST(InstallExecutable, FailedWayBackReportsTheWayBack) {
  Fixture f;
  FaultyOps faulty("back");
  Status st = InstallExecutable(f.update, f.exe, faulty.ops(f.exe));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the update failed and could not be rolled back: injected way back failure");
  // The worst outcome: nothing is left at the program's path, and the old contents survive only in
  // the ".old" file checked next.
  EXPECT_FALSE(std::filesystem::exists(f.exe));
  EXPECT_EQ(ReadText(f.dir / ".tidyhawk.old"), f.old_content);
}

TEST(InstallExecutable, RealFailuresWithTheSystemsOperations) {
  Fixture f;
  // A missing download: the open error as it is.
  Status st = InstallExecutable(f.dir / "missing", f.exe, DefaultReplaceOps());
  ASSERT_FALSE(st);
  // The file is opened before any step of the replacement, so the message has no "rolled back"
  // prefix.
  EXPECT_TRUE(st.error().message().starts_with("open ")) << st.error().message();
  EXPECT_TRUE(st.error().IsNotFound());

  // A link planted under the side file's name is not written through.
  std::filesystem::create_symlink(f.dir / "elsewhere", f.dir / ".tidyhawk.new");
  st = InstallExecutable(f.update, f.exe, DefaultReplaceOps());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("the update failed and was rolled back: open ")) << st.error().message();
  // The link pointed at a file that did not exist; writing through it would have created that
  // file.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "elsewhere"));
  EXPECT_EQ(ReadText(f.exe), f.old_content);
}

TEST(CreateTempFile, NewFilesOnlyWithTheExtension) {
  ScratchDir dir;
  auto a = platform::CreateTempFile(dir.path().string(), "tidyhawk-update-", ".exe");
  auto b = platform::CreateTempFile(dir.path().string(), "tidyhawk-update-", "");
  ASSERT_TRUE(a && b);
  std::string name = std::filesystem::path((*a)->path()).filename().string();
  EXPECT_TRUE(name.starts_with("tidyhawk-update-") && name.ends_with(".exe")) << name;
  // The prefix has 16 characters and ".exe" has 4, so for "tidyhawk-update-123.exe", 23 characters
  // long, this takes 3 characters from position 16: "123".
  std::string digits = name.substr(16, name.size() - 20);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  // An empty suffix adds no dot.
  EXPECT_EQ(std::filesystem::path((*b)->path()).filename().string().find('.'), std::string::npos);
  EXPECT_FALSE(platform::CreateTempFile(dir / "no-such-folder", "tidyhawk-update-", ""));
}

}  // namespace
}  // namespace tidyhawk::updater
