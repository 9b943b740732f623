// The systemd user units on a fixture folder: what they say, that systemd
// accepts them, and that enable then disable leaves the folder as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "schedule/schedule.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::schedule {
namespace {

namespace fs = std::filesystem;

// Every entry under root: path -> "file:<content>", "link:<target>" or "dir".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      std::ifstream f(it->path());
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  return out;
}

SystemdOps noManager(const fs::path& unitDir) {
  SystemdOps ops;
  ops.UnitDir = unitDir.string();
  ops.ManagerRunning = [] { return false; };
  ops.Systemctl = [](const std::vector<std::string>&) -> Result<int> {
    ADD_FAILURE() << "systemctl called with no manager";
    return 1;
  };
  return ops;
}

std::string read(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ScheduleLinuxTest, ExecWordsAreQuotedForSystemd) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/usr/bin/tidyhawk-cli", "\"/usr/bin/tidyhawk-cli\""},
      {"/opt/my apps/tidyhawk-cli", "\"/opt/my apps/tidyhawk-cli\""},
      {"/x/100%/$HOME/a\"b\\c", "\"/x/100%%/$HOME/a\\\"b\\\\c\""},
      {"/x/new\nline", "\"/x/new\\nline\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteExecWord(c.in), c.want) << c.in;
}

TEST(ScheduleLinuxTest, UnitsSayWhatRunsAndWhen) {
  const std::string svc = ServiceUnit("/opt/t h/tidyhawk-cli", false);
  EXPECT_NE(svc.find("Type=oneshot\n"), std::string::npos);
  EXPECT_NE(svc.find("ExecStart=\"/opt/t h/tidyhawk-cli\" clean --scheduled\n"), std::string::npos);
  EXPECT_NE(ServiceUnit("/b/tidyhawk-cli", true).find("clean --scheduled --if-low-space\n"), std::string::npos);
  const struct {
    const char* every;
    const char* calendar;
  } periods[] = {{"day", "daily"}, {"week", "weekly"}, {"month", "monthly"}, {"hour", "hourly"}};
  for (const auto& p : periods) {
    const std::string t = TimerUnit(p.every);
    EXPECT_NE(t.find(std::string("OnCalendar=") + p.calendar + "\n"), std::string::npos) << p.every;
    EXPECT_NE(t.find("Persistent=true\n"), std::string::npos);
    EXPECT_NE(t.find("RandomizedDelaySec="), std::string::npos);
    EXPECT_NE(t.find("WantedBy=timers.target\n"), std::string::npos);
  }
}

// Enable with no manager writes the units and the links the manager would
// make; disable takes all of it away again, folders it made included, and
// never the user's own file beside them.
TEST(ScheduleLinuxTest, EnableThenDisableLeavesTheFolderAsItWas) {
  testsupport::TempDir home("sched-home");
  const fs::path config = fs::path(home.path()) / ".config";
  const fs::path unitDir = config / "systemd" / "user";
  struct Case {
    const char* name;
    bool foreign;  // the user's own unit folder with a file of theirs
    Plan plan;
  };
  const Case cases[] = {
      {"fresh folder, both", false, {std::string("week"), 10, "/usr/bin/tidyhawk-cli"}},
      {"user's folder, period", true, {std::string("day"), std::nullopt, "/usr/bin/tidyhawk-cli"}},
      {"user's folder, low space", true, {std::nullopt, 5, "/usr/bin/tidyhawk-cli"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    if (c.foreign) {
      fs::create_directories(unitDir);
      std::ofstream(unitDir / "mine.service") << "[Service]\nExecStart=/bin/true\n";
    }
    const auto before = tree(home.path());
    const auto ops = noManager(unitDir);
    ASSERT_TRUE(EnableSystemd(c.plan, ops));
    const bool clean = c.plan.Every.has_value(), low = c.plan.FreeBelowPercent.has_value();
    EXPECT_EQ(fs::exists(unitDir / "tidyhawk-clean.timer"), clean);
    EXPECT_EQ(fs::exists(unitDir / "tidyhawk-low-space.timer"), low);
    if (clean) {
      EXPECT_EQ(fs::read_symlink(unitDir / "timers.target.wants" / "tidyhawk-clean.timer"),
                unitDir / "tidyhawk-clean.timer");
      EXPECT_TRUE(read(unitDir / "tidyhawk-clean.service").starts_with(kMarker));
    }
    const Installed in = InspectSystemd(ops);
    EXPECT_EQ(in.Entries.size(), (clean ? 3u : 0u) + (low ? 3u : 0u));
    EXPECT_FALSE(in.Active.has_value());
    // Enabling again (another plan) and then disabling still restores it.
    ASSERT_TRUE(EnableSystemd({std::string("month"), 50, c.plan.Program}, ops));
    ASSERT_TRUE(DisableSystemd(ops));
    EXPECT_EQ(tree(home.path()), before);
    EXPECT_TRUE(InspectSystemd(ops).Entries.empty());
    // Disabling what is not there is no error.
    ASSERT_TRUE(DisableSystemd(ops));
  }
}

TEST(ScheduleLinuxTest, FilesOfOurNamesNotWrittenByUsAreLeftAlone) {
  testsupport::TempDir home("sched-foreign");
  const fs::path unitDir = fs::path(home.path()) / "systemd-user";
  fs::create_directories(unitDir / "timers.target.wants");
  std::ofstream(unitDir / "tidyhawk-clean.timer") << "[Timer]\nOnCalendar=hourly\n";
  fs::create_symlink("/elsewhere/tidyhawk-low-space.timer", unitDir / "timers.target.wants" / "tidyhawk-low-space.timer");
  const auto before = tree(unitDir);
  const auto ops = noManager(unitDir);
  auto st = EnableSystemd({std::string("day"), std::nullopt, "/usr/bin/tidyhawk-cli"}, ops);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("tidyhawk-clean.timer exists and was not written by tidyhawk-cli"),
            std::string::npos);
  EXPECT_EQ(tree(unitDir), before);
  ASSERT_TRUE(DisableSystemd(ops));
  EXPECT_EQ(tree(unitDir), before);
  EXPECT_TRUE(InspectSystemd(ops).Entries.empty());
  // Refused, not followed: a program given without a full path.
  EXPECT_FALSE(EnableSystemd({std::string("day"), std::nullopt, "tidyhawk-cli"}, noManager(unitDir / "x")));
}

// systemd's own checker accepts the units, with a program path that needs
// quoting (a space, a percent sign, a dollar sign).
TEST(ScheduleLinuxTest, SystemdAcceptsTheUnits) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  testsupport::TempDir dir("sched-verify");
  const fs::path binDir = fs::path(dir.path()) / "my apps" / "100%";
  fs::create_directories(binDir);
  const fs::path program = binDir / "tidy$cli";
  fs::copy_file("/bin/true", program);
  const fs::path unitDir = fs::path(dir.path()) / "units";
  ASSERT_TRUE(EnableSystemd({std::string("week"), 20, program.string()}, noManager(unitDir)));
  const std::string cmd = "cd '" + unitDir.string() + "' && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no " +
                          "tidyhawk-clean.service tidyhawk-clean.timer tidyhawk-low-space.service "
                          "tidyhawk-low-space.timer > '" + dir.str() + "/verify.log' 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << read(dir.str() + "/verify.log");
}

}  // namespace
}  // namespace tidyhawk::schedule
