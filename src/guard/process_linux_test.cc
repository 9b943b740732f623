// The process list from /proc: a made-up proc tree for the cases the real
// one cannot be made to show at will, and a real program under a guarded
// name.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard/guard.h"
#include "guard/process.h"
#include "guard/process_internal.h"
#include "testsupport/program_lock.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace tidyhawk::guard {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void writeFile(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// One process folder of a made-up proc tree; an empty exe leaves the link out
// (as unreadable as another user's program is to us).
void addProcess(const TempDir& proc, const std::string& pid, std::string_view comm, std::string_view cmdline,
                std::string_view exe, char state = 'S') {
  fs::path dir = proc.path() / pid;
  writeFile(dir / "comm", std::string(comm) + "\n");
  writeFile(dir / "cmdline", cmdline);
  writeFile(dir / "stat", pid + " (" + std::string(comm) + ") " + state + " 1 1 1 0 -1");
  if (!exe.empty()) fs::create_symlink(std::string(exe), dir / "exe");
}

const ProcessInfo* find(const std::vector<ProcessInfo>& list, int64_t pid) {
  auto it = std::ranges::find(list, pid, &ProcessInfo::Pid);
  return it == list.end() ? nullptr : &*it;
}

TEST(ProcFs, ReadsEachProcessAndSkipsWhatIsGone) {
  TempDir proc("proc");
  using namespace std::string_view_literals;
  addProcess(proc, "100", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr\0--new-window\0"sv,
             "/usr/lib/firefox-esr/firefox-esr");
  // Updated while it runs: the kernel marks the old file.
  addProcess(proc, "101", "code", "/usr/share/code/code\0"sv, "/usr/share/code/code (deleted)");
  // Another user's program: no readable link.
  addProcess(proc, "102", "Isolated Web Co", "/usr/lib/firefox/firefox\0-contentproc\0"sv, "");
  // A kernel thread: no command line, no program.
  addProcess(proc, "2", "kthreadd", "", "");
  // A name with blanks and parentheses, and a zombie.
  addProcess(proc, "103", "a) b (c", "x\0"sv, "/bin/x");
  addProcess(proc, "104", "firefox", "", "", 'Z');
  // Ended between listing the folder and reading it.
  fs::create_directory(proc.path() / "105");
  // Not processes.
  addProcess(proc, "self", "firefox", "firefox\0"sv, "/usr/bin/firefox");
  addProcess(proc, "12x", "firefox", "firefox\0"sv, "/usr/bin/firefox");
  writeFile(proc.path() / "106", "a file, not a folder");

  auto list = ListProcFs(proc.str());
  ASSERT_TRUE(list) << list.error().message();
  std::vector<int64_t> pids;
  for (const ProcessInfo& p : *list) pids.push_back(p.Pid);
  std::ranges::sort(pids);
  EXPECT_EQ(pids, (std::vector<int64_t>{2, 100, 101, 102, 103}));

  const ProcessInfo* p = find(*list, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ExePath, "/usr/lib/firefox-esr/firefox-esr");
  EXPECT_EQ(p->Argv0, "/usr/lib/firefox-esr/firefox-esr");
  EXPECT_EQ(p->Name, "firefox-esr");
  EXPECT_EQ(find(*list, 101)->ExePath, "/usr/share/code/code");
  p = find(*list, 102);
  EXPECT_EQ(p->ExePath, "");
  EXPECT_EQ(p->Argv0, "/usr/lib/firefox/firefox");
  EXPECT_EQ(p->Name, "Isolated Web Co");
  p = find(*list, 2);
  EXPECT_EQ(p->ExePath, "");
  EXPECT_EQ(p->Argv0, "");
  EXPECT_EQ(p->Name, "kthreadd");
  EXPECT_EQ(find(*list, 103)->Name, "a) b (c");

  // And what the guard makes of them.
  auto table = BuiltInGuardTable();
  ASSERT_TRUE(table) << table.error().message();
  std::vector<std::string> ids;
  for (const RunningApp& r : Check(*table, "linux", *list)) ids.push_back(r.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"firefox", "vscode"}));
}

// Only the given user's processes: the real uid is the first field of the
// status file's "Uid:" line (the effective one after it may differ), and
// without a status file the folder's owner (here: us) speaks for it.
TEST(ProcFs, KeepsOnlyTheGivenUsersProcesses) {
  TempDir proc("proc");
  using namespace std::string_view_literals;
  const int64_t me = ::getuid();
  const int64_t other = me + 1000;
  struct Case {
    const char* pid;
    std::string status;  // empty: no status file
  };
  const Case cases[] = {
      {"200", fmt::format("Name:\tfirefox\nUmask:\t0022\nUid:\t{0}\t{0}\t{0}\t{0}\n", me)},
      {"201", fmt::format("Name:\tfirefox\nUid:\t{0}\t{0}\t{0}\t{0}\n", other)},
      // Set-uid to us by another user: its real user is still the other one.
      {"202", fmt::format("Name:\tfirefox\nUid:\t{}\t{}\t{}\t{}\n", other, me, me, me)},
      // Ours, run set-uid as another: the real user is us.
      {"203", fmt::format("Uid: {} {} {} {}\n", me, other, other, other)},
      {"204", ""},
  };
  for (const Case& c : cases) {
    addProcess(proc, c.pid, "firefox", "firefox\0"sv, "/usr/bin/firefox");
    if (!c.status.empty()) writeFile(proc.path() / c.pid / "status", c.status);
  }

  auto all = ListProcFs(proc.str());
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 5u);

  auto pidsOf = [](const std::vector<ProcessInfo>& list) {
    std::vector<int64_t> pids;
    for (const ProcessInfo& p : list) pids.push_back(p.Pid);
    std::ranges::sort(pids);
    return pids;
  };
  auto mine = ListProcFs(proc.str(), me);
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(pidsOf(*mine), (std::vector<int64_t>{200, 203, 204}));
  auto theirs = ListProcFs(proc.str(), other);
  ASSERT_TRUE(theirs) << theirs.error().message();
  EXPECT_EQ(pidsOf(*theirs), (std::vector<int64_t>{201, 202}));

  // The real list holds this test's own process, and only our processes.
  auto real = ListProcesses();
  ASSERT_TRUE(real) << real.error().message();
  EXPECT_NE(find(*real, ::getpid()), nullptr);
  for (const ProcessInfo& p : *real) {
    struct stat st{};
    std::string dir = "/proc/" + std::to_string(p.Pid);
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != ::getuid()) {
      // The folder shows the effective uid; the real one is in status.
      std::ifstream status(dir + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.starts_with("Uid:")) {
          EXPECT_EQ(std::stoll(line.substr(4)), me) << dir;
        }
    }
  }
}

TEST(ProcFs, AMissingProcFolderIsAnError) {
  TempDir dir("proc");
  auto list = ListProcFs(dir / "none");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message(), ::testing::StartsWith("cannot list the running programs in "));
}

// The real listing and the built-in table, over a real program: a copy of
// sleep named as Firefox's program is named on Debian.
TEST(ProcFs, ARealProgramUnderAGuardedNameRunsUntilReaped) {
  auto table = BuiltInGuardTable();
  ASSERT_TRUE(table) << table.error().message();
  auto firefoxRuns = [&]() -> std::optional<RunningApp> {
    auto list = ListProcesses();
    EXPECT_TRUE(list) << list.error().message();
    if (!list) return std::nullopt;
    for (const RunningApp& r : Check(*table, "linux", *list))
      if (r.ID == "firefox") return r;
    return std::nullopt;
  };
  testsupport::GuardedProgramLock lock;
  if (auto r = firefoxRuns()) GTEST_SKIP() << "a real Firefox runs here (pid " << r->Pid << ")";

  TempDir dir("guard-real");
  const fs::path program = dir.path() / "firefox-esr";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  // posix_spawn returns once the child exists, possibly before its exec.
  std::optional<RunningApp> seen;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = firefoxRuns();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Pid, pid);
  EXPECT_EQ(seen->Name, "Firefox");
  EXPECT_EQ(seen->Process, "firefox-esr");

  auto list = ListProcesses();
  ASSERT_TRUE(list) << list.error().message();
  const ProcessInfo* p = find(*list, pid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ExePath, fs::canonical(program).string());
  EXPECT_EQ(p->Argv0, path);
  EXPECT_EQ(p->Name, "firefox-esr");

  // A path entry finds it by its program file alone.
  auto byPath = ParseGuardTable(R"({"schema_version": "1.0", "apps": [{"id": "firefox", "name": "Firefox",
      "processes": {"linux": {"paths": [")" + fs::canonical(program).string() + R"("]}}}]})");
  ASSERT_TRUE(byPath) << byPath.error().message();
  auto running = Check(*byPath, "linux", *list);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].Pid, pid);

  // Killed but not yet reaped: a zombie holds no files and does not count.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0) break;
  }
  EXPECT_FALSE(firefoxRuns().has_value());
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  reaper.pid = 0;
  EXPECT_FALSE(firefoxRuns().has_value());
  list = ListProcesses();
  ASSERT_TRUE(list);
  EXPECT_EQ(find(*list, pid), nullptr);
}

}  // namespace
}  // namespace tidyhawk::guard
