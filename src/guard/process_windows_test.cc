// The process list from a Tool Help snapshot finds this very test program,
// by its name and its full path.
#include <windows.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "guard/guard.h"
#include "guard/process.h"
#include "platform/utf16.h"

namespace tidyhawk::guard {
namespace {

TEST(ProcessList, FindsThisProgramByNameAndPath) {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  ASSERT_GT(n, 0u);
  const std::string self = platform::Narrow(std::wstring_view(buf.data(), n));
  const std::string name = self.substr(self.find_last_of("\\/") + 1);

  auto list = ListProcesses();
  ASSERT_TRUE(list) << list.error().message();
  auto it = std::ranges::find(*list, static_cast<int64_t>(::GetCurrentProcessId()), &ProcessInfo::Pid);
  ASSERT_NE(it, list->end());
  EXPECT_EQ(it->Name, name);

  // The guard, with this program's name in another case and its path,
  // reports it running.
  std::string upper = name;
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  std::string escaped;
  for (char c : self) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  for (const std::string& pattern : {R"({"names": [")" + upper + R"("]})", R"({"paths": [")" + escaped + R"("]})"}) {
    auto table = ParseGuardTable(R"({"schema_version": "1.0", "apps": [{"id": "self", "name": "Self",
        "processes": {"windows": )" + pattern + "}}]}");
    ASSERT_TRUE(table) << table.error().message();
    auto running = Check(*table, "windows", *list);
    ASSERT_EQ(running.size(), 1u) << pattern;
    EXPECT_EQ(running[0].ID, "self");
  }
}

}  // namespace
}  // namespace tidyhawk::guard
