// The real Task Scheduler through schtasks.exe: a task registered from the
// XML the schedule writes, then removed. Wine's schtasks cannot print a
// task back (/Query prints nothing), so there the task store itself, a
// folder of files, says whether the task is there.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "schedule/schedule.h"

namespace tidyhawk::schedule {
namespace {

namespace fs = std::filesystem;

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(ScheduleTaskWindows, RegistersAndRemovesARealTask) {
  const TaskOps ops = SystemTaskOps();
  const std::string name = "Tidyhawk test task " + std::to_string(GetCurrentProcessId());
  const std::string xml =
      TaskXml("day", "C:\\Program Files\\Tidyhawk\\tidyhawk-cli.exe", {"clean", "--scheduled"}).value();
  wchar_t windir[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windir, MAX_PATH), 0u);
  const fs::path stored = fs::path(windir) / L"System32" / L"Tasks" / platform::Widen(name);
  const bool wine = UnderWine();

  auto put = ops.Register(name, xml);
  // Wine's task scheduler service starts on demand and, in a fresh prefix,
  // may turn the first tasks away; a wine without a working one is no
  // finding about this program.
  for (int i = 0; !put && wine && i < 3; ++i) {
    Sleep(2000);
    put = ops.Register(name, xml);
  }
  if (!put && wine) GTEST_SKIP() << "wine's schtasks took no task here: " << put.error().message();
  ASSERT_TRUE(put) << put.error().message();
  if (wine) {
    EXPECT_TRUE(fs::exists(stored));
    // Wine's schtasks prints nothing for /Query: an error, never "no task"
    // nor a task of someone else's.
    auto have = ops.Query(name);
    ASSERT_FALSE(have);
    EXPECT_NE(have.error().message().find("cannot show tasks"), std::string::npos);
  } else {
    auto have = ops.Query(name);
    ASSERT_TRUE(have) << have.error().message();
    ASSERT_TRUE(*have);
    EXPECT_NE((*have)->find(kMarker), std::string::npos);
  }

  auto gone = ops.Remove(name);
  ASSERT_TRUE(gone) << gone.error().message();
  if (wine) {
    EXPECT_FALSE(fs::exists(stored));
  } else {
    auto have = ops.Query(name);
    ASSERT_TRUE(have) << have.error().message();
    EXPECT_FALSE(*have);
  }
}

}  // namespace
}  // namespace tidyhawk::schedule
