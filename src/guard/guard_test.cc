// Matching processes against the table, per system's rules, and the message.
#include "guard/guard.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tidyhawk::guard {
namespace {

// The table shared by the tests below. Its entries differ on purpose: names for both systems,
// names for one system only, paths that need expanding, and a path with a variable that fakeEnv
// does not know. The order matters too, since results are expected in table order.
GuardTable testTable() {
  auto t = ParseGuardTable(R"({"schema_version": "1.0", "apps": [
    {"id": "firefox", "name": "Firefox",
     "processes": {"linux": {"names": ["firefox", "firefox-esr"]},
                   "windows": {"names": ["firefox.exe"]}}},
    {"id": "telegram", "name": "Telegram", "processes": {"linux": {"names": ["telegram-desktop"]}}},
    {"id": "chrome", "name": "Google Chrome",
     "processes": {"linux": {"paths": ["/opt/google/chrome/chrome", "~/bin/chrome"]},
                   "windows": {"paths": ["%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe"]}}},
    {"id": "teams", "name": "Microsoft Teams", "processes": {"windows": {"names": ["ms-teams.exe"]}}},
    {"id": "unset", "name": "Unset", "processes": {"linux": {"paths": ["%NOT_SET_ANYWHERE%/x"]}}}]})");
  EXPECT_TRUE(t) << t.error().message();
  // ASSERT_TRUE cannot be used in a function that returns a value, so a parse failure is recorded
  // above and an empty table keeps the failed result from being dereferenced.
  return t ? *t : GuardTable{};
}

// Stands in for the real environment, so that expanded paths come out the same on each machine:
// with this HOME, "~/bin/chrome" becomes "/home/ann/bin/chrome".
std::optional<std::string> fakeEnv(std::string_view name) {
  // std::less<> lets find take the string_view directly, without building a std::string key.
  static const std::map<std::string, std::string, std::less<>> env = {
      {"HOME", "/home/ann"}, {"USERPROFILE", "C:\\Users\\ann"}, {"ProgramFiles", "C:\\Program Files"}};
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The ids Check finds for one process on one system.
std::vector<std::string> runningIds(std::string_view os, const ProcessInfo& p) {
  // The shell comes first and matches nothing in the table, so p must be found in second place and
  // the ids returned are due to p alone.
  std::vector<ProcessInfo> list = {ProcessInfo{.Pid = 10, .ExePath = "/usr/bin/bash", .Argv0 = "bash", .Name = "bash"}, p};
  std::vector<std::string> ids;
  for (const RunningApp& r : Check(testTable(), os, list, fakeEnv)) ids.push_back(r.ID);
  return ids;
}

// Each case puts one process before Check under one system's rules. An empty want means that no
// application may be reported. The near misses matter as much as the hits: they hold the limits of
// case folding, of the 15-byte rule and of the preference for ExePath over Argv0.
TEST(GuardCheck, MatchesNamesAndPathsByEachSystemsRules) {
  using Ids = std::vector<std::string>;
  struct Case {
    // Printed when the case fails, as the loop's line number alone would not tell which one it
    // was.
    const char* what;
    const char* os;
    ProcessInfo p;
    // Compared as a whole vector, so an extra id fails the case just as a missing one does.
    Ids want;
  } cases[] = {
      {"process name", "linux", {.Pid = 1, .ExePath = "/usr/lib/firefox-esr/firefox-esr", .Argv0 = "", .Name = "firefox-esr"}, {"firefox"}},
      {"program file's name (a child renamed itself)", "linux",
       {.Pid = 1, .ExePath = "/usr/lib/firefox/firefox", .Argv0 = "/usr/lib/firefox/firefox", .Name = "Web Content"}, {"firefox"}},
      {"program unreadable: argv[0]'s last component", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "/usr/bin/firefox", .Name = "MainThread"}, {"firefox"}},
      {"program unreadable, no argv[0]: the kernel's name", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "firefox"}, {"firefox"}},
      {"names compare exactly on Linux", "linux", {.Pid = 1, .ExePath = "/opt/Firefox", .Argv0 = "Firefox", .Name = "Firefox"}, {}},
      {"a name only begins the table's", "linux", {.Pid = 1, .ExePath = "/usr/bin/firefox-e", .Argv0 = "", .Name = "firefox-e"}, {}},
      {"a longer name holding the table's", "linux", {.Pid = 1, .ExePath = "/usr/bin/firefox2", .Argv0 = "", .Name = "firefox2"}, {}},
      {"the kernel keeps 15 bytes of a name", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "telegram-deskto"}, {"telegram"}},
      {"15 bytes that are not the table's", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "telegram-deskti"}, {}},
      {"a short name is never a prefix match", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "telegram"}, {}},
      {"path, exactly", "linux", {.Pid = 1, .ExePath = "/opt/google/chrome/chrome", .Argv0 = "", .Name = "chrome"}, {"chrome"}},
      {"same name, other path", "linux", {.Pid = 1, .ExePath = "/usr/lib/chromium/chrome", .Argv0 = "", .Name = "chrome"}, {}},
      {"path with ~ expanded", "linux", {.Pid = 1, .ExePath = "/home/ann/bin/chrome", .Argv0 = "", .Name = "chrome"}, {"chrome"}},
      {"path case differs on Linux", "linux", {.Pid = 1, .ExePath = "/opt/Google/chrome/chrome", .Argv0 = "", .Name = "chrome"}, {}},
      {"path from argv[0] when the program is unreadable", "linux", {.Pid = 1, .ExePath = "", .Argv0 = "/opt/google/chrome/chrome", .Name = "chrome"}, {"chrome"}},
      {"argv[0] does not override a known program", "linux",
       {.Pid = 1, .ExePath = "/usr/bin/python3", .Argv0 = "/opt/google/chrome/chrome", .Name = "python3"}, {}},
      {"a pattern for another system only", "linux", {.Pid = 1, .ExePath = "/x/ms-teams.exe", .Argv0 = "", .Name = "ms-teams.exe"}, {}},
      {"Windows: name case-blind", "windows", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "FireFox.EXE"}, {"firefox"}},
      {"Windows: program file's name", "windows", {.Pid = 1, .ExePath = "C:\\Program Files\\Mozilla Firefox\\FIREFOX.exe", .Argv0 = "", .Name = "x.exe"}, {"firefox"}},
      {"Windows: name without .exe", "windows", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "firefox"}, {}},
      {"Windows: path with %ProgramFiles%, case-blind", "windows",
       {.Pid = 1, .ExePath = "c:\\program files\\google\\chrome\\application\\Chrome.exe", .Argv0 = "", .Name = "chrome.exe"}, {"chrome"}},
      {"Windows: path with forward slashes", "windows",
       {.Pid = 1, .ExePath = "C:/Program Files/Google/Chrome/Application/chrome.exe", .Argv0 = "", .Name = "chrome.exe"}, {"chrome"}},
      {"Windows: other folder", "windows",
       {.Pid = 1, .ExePath = "C:\\Users\\ann\\chrome.exe", .Argv0 = "", .Name = "chrome.exe"}, {}},
      {"Windows: Linux names do not apply", "windows", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "firefox-esr"}, {}},
      {"Windows: teams", "windows", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "MS-Teams.exe"}, {"teams"}},
      {"an unknown system guards nothing", "plan9", {.Pid = 1, .ExePath = "", .Argv0 = "", .Name = "firefox"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(runningIds(c.os, c.p), c.want) << c.what;
}

TEST(GuardCheck, OneEntryPerAppInTableOrderWithTheFirstProcess) {
  // The list order is the reverse of the table's for the two applications, and each has two
  // matching processes: 8 and 9 for one, 7 and 11 for the other. Process 9 matches by its program
  // file, as its Name is different.
  std::vector<ProcessInfo> list = {
      {.Pid = 7, .ExePath = "/opt/google/chrome/chrome", .Argv0 = "", .Name = "chrome"},
      {.Pid = 8, .ExePath = "/usr/lib/firefox/firefox", .Argv0 = "", .Name = "firefox"},
      {.Pid = 9, .ExePath = "/usr/lib/firefox/firefox", .Argv0 = "", .Name = "Web Content"},
      {.Pid = 11, .ExePath = "/opt/google/chrome/chrome", .Argv0 = "", .Name = "chrome"},
  };
  auto running = Check(testTable(), "linux", list, fakeEnv);
  // Must stop the test on failure, because the lines below index both entries.
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].ID, "firefox");
  EXPECT_EQ(running[0].Name, "Firefox");
  // Pid 8 rather than 9: the first match in list order is the one kept.
  EXPECT_EQ(running[0].Pid, 8);
  // The process's own name, in contrast to the display name from the table checked above.
  EXPECT_EQ(running[0].Process, "firefox");
  EXPECT_EQ(running[1].ID, "chrome");
  EXPECT_EQ(running[1].Name, "Google Chrome");
  // Pid 7 stands first in the whole list, yet its application comes second, because the outer loop
  // of Check runs over the table.
  EXPECT_EQ(running[1].Pid, 7);
  // With no processes the result is empty, even though the table has patterns for this system.
  EXPECT_TRUE(Check(testTable(), "linux", {}, fakeEnv).empty());
}

TEST(GuardNotice, MessageAndNameForARuleFilesApp) {
  EXPECT_EQ(RunningMessage("Firefox"), "Firefox is running: close it to clean this");
  // Built by hand, so NoticeFor is tested apart from the matching in Check.
  std::vector<RunningApp> running = {{.ID = "chrome", .Name = "Google Chrome", .Pid = 3, .Process = "chrome"}};
  auto n = NoticeFor(running, "chrome");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->AppID, "chrome");
  EXPECT_EQ(n->AppName, "Google Chrome");
  EXPECT_EQ(n->Message, "Google Chrome is running: close it to clean this");
  // An id that is not in the list gives nullopt, and so does an empty list.
  EXPECT_FALSE(NoticeFor(running, "firefox").has_value());
  EXPECT_FALSE(NoticeFor({}, "chrome").has_value());
}

TEST(GuardNotice, GuardListsAfreshEachTimeAndPassesListingErrorsOn) {
  // The lister below captures calls and now by reference, so the test can count listings and
  // change the process list between them. Both are declared before g and so outlive it.
  int calls = 0;
  std::vector<ProcessInfo> now;
  Guard g(testTable(), "linux", [&]() -> Result<std::vector<ProcessInfo>> {
    ++calls;
    // The first call returns an empty list, the second holds one process and the third fails, in
    // step with the three notices asked for below.
    if (calls == 3) return Fail("cannot list the running programs: no proc");
    return now;
  });
  // Guards reads only the table. These three questions do not reach the lister, which the count at
  // the end confirms.
  EXPECT_TRUE(g.Guards("firefox"));
  EXPECT_FALSE(g.Guards("teams"));  // only on Windows
  // This id is not in the table at all, unlike the one before, which is there but has no pattern
  // for this system.
  EXPECT_FALSE(g.Guards("pip"));

  // Two layers are checked here: n tells whether the listing worked, and the optional inside it
  // whether the application runs.
  auto n = g.Notice("firefox");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_FALSE(n->has_value());
  // Only Name is filled in, which is enough for a name pattern. With ExePath and Argv0 empty no
  // path pattern can match, so the real environment that Running expands paths with does not
  // affect the outcome.
  now.push_back({.Pid = 5, .ExePath = "", .Argv0 = "", .Name = "firefox"});
  n = g.Notice("firefox");
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(n->has_value());
  EXPECT_EQ((*n)->Message, "Firefox is running: close it to clean this");
  // The third listing fails. The process is still in now, but the caller must get the error and
  // not an empty notice that would read as "not running".
  n = g.Notice("firefox");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "cannot list the running programs: no proc");
  // An app the table does not guard here needs no listing.
  EXPECT_FALSE(g.Notice("teams")->has_value());
  // One listing for each of the three notices on the guarded application, and none for the last
  // one.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tidyhawk::guard
