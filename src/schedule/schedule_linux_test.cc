// The systemd user units on a fixture folder: what they say, that systemd
// accepts them, and that enable then disable leaves the folder as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "schedule/schedule.h"
#include "testsupport/env.h"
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
    const char* want;  // the quoted word, or the start of the refusal
  } cases[] = {
      {"/usr/bin/tidyhawk-cli", "\"/usr/bin/tidyhawk-cli\""},
      {"/opt/my apps/tidyhawk-cli", "\"/opt/my apps/tidyhawk-cli\""},
      {"/x/100%/$HOME/ș/tidyhawk-cli", "\"/x/100%%/$HOME/ș/tidyhawk-cli\""},
      // What systemd never takes in a program path, however quoted.
      {"/x/new\nline/tidyhawk-cli", "the program folder holds a newline, which a systemd unit cannot carry"},
      {"/x/a\"b/tidyhawk-cli", "the program folder holds a double quote (\"), which a systemd unit cannot carry"},
      {"/x/a\\b/tidyhawk-cli", "the program folder holds a backslash (\\), which a systemd unit cannot carry"},
      {"/x/it's/tidyhawk-cli", "the program folder holds an apostrophe ('), which a systemd unit cannot carry"},
      {"/x/del\x7f/tidyhawk-cli", "the program folder holds the control character U+007F, which"},
      {"/x/\xff/tidyhawk-cli", "the program folder holds bytes that are not UTF-8, which"},
      {"/x/\xef\xbf\xbe/tidyhawk-cli", "the program folder holds the noncharacter U+FFFE, which"},
      {"/x/tidyhawk\tcli", "the program name holds a tab, which a systemd unit cannot carry: /x/tidyhawk\tcli"},
  };
  for (const auto& c : cases) {
    const auto q = QuoteExecWord(c.in);
    const std::string got = q ? *q : "refused: " + q.error().message();
    if (std::string_view(c.want).starts_with("\""))
      EXPECT_EQ(got, c.want) << c.in;
    else
      EXPECT_TRUE(got.starts_with(std::string("refused: ") + c.want)) << c.in << " -> " << got;
  }
}

TEST(ScheduleLinuxTest, UnitsSayWhatRunsAndWhen) {
  const std::string svc = ServiceUnit("/opt/t h/tidyhawk-cli", false).value();
  EXPECT_NE(svc.find("Type=oneshot\n"), std::string::npos);
  EXPECT_NE(svc.find("ExecStart=\"/opt/t h/tidyhawk-cli\" clean --scheduled\n"), std::string::npos);
  EXPECT_NE(ServiceUnit("/b/tidyhawk-cli", true)->find("clean --scheduled --if-low-space\n"), std::string::npos);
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
// The next start of each period, as systemd's daily, weekly and monthly
// calendars and the hourly check fall, in a zone without summer time.
TEST(ScheduleLinuxTest, NextStartFollowsTheTimersCalendar) {
  auto tz = std::make_unique<testsupport::ScopedEnv>("TZ", "UTC0");
  ::tzset();
  const std::time_t fri0930 = 1741944615;  // Friday 2025-03-14 09:30:15
  const std::time_t sat = 1741996800, sun = 1742083200, mon = 1742169600;
  const struct {
    const char* every;
    std::time_t now, want;
  } cases[] = {
      {"hour", fri0930, 1741946400},                   // 10:00
      {"day", fri0930, sat},                           // the next midnight
      {"day", sat, sun},                               // at midnight itself: the one after
      {"week", fri0930, mon},                          // the next Monday
      {"week", mon, mon + 7 * 86400},
      {"week", mon + 8 * 3600, mon + 7 * 86400},
      {"month", fri0930, 1743465600},                  // 2025-04-01
      {"month", 1765785600, 1767225600},               // 2025-12-15 08:00: 2026-01-01
  };
  for (const auto& c : cases) EXPECT_EQ(NextStart(c.every, c.now), c.want) << c.every << " " << c.now;
  tz.reset();
  ::tzset();
}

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

bool haveAnalyze() { return ::access("/usr/bin/systemd-analyze", X_OK) == 0; }

// A program that does nothing, at path (its folders made).
void makeProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The lines of a unit file of ours that are neither empty, a comment, one of
// its sections nor one of its keys; a line that runs on into the next counts.
std::vector<std::string> strangeLines(const std::string& text, bool service) {
  const std::set<std::string> sections = service ? std::set<std::string>{"[Unit]", "[Service]"}
                                                 : std::set<std::string>{"[Unit]", "[Timer]", "[Install]"};
  const std::set<std::string> keys =
      service ? std::set<std::string>{"Description", "Documentation", "Type", "ExecStart", "Nice", "IOSchedulingClass"}
              : std::set<std::string>{"Description", "OnCalendar", "Persistent", "RandomizedDelaySec", "WantedBy"};
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("#")) continue;
    const size_t eq = line.find('=');
    const bool key = eq != std::string::npos && keys.contains(line.substr(0, eq)) && !line.ends_with("\\");
    if (sections.contains(line) || key) continue;
    out.push_back(line);
  }
  return out;
}

// The program of the ExecStart= line as systemd reads it: the first word
// unquoted, then %% as %; "(unreadable: ...)" when it is not in that form.
std::string execProgram(const std::string& service) {
  const size_t at = service.find("\nExecStart=");
  if (at == std::string::npos) return "(unreadable: no ExecStart=)";
  const std::string line = service.substr(at + 11, service.find('\n', at + 1) - at - 11);
  if (!line.starts_with("\"")) return "(unreadable: not quoted)";
  std::string word;
  size_t i = 1;
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\') return "(unreadable: an escape)";  // none is needed for what is carried
    word.push_back(line[i]);
  }
  if (i == line.size()) return "(unreadable: unterminated)";
  std::string out;
  for (size_t k = 0; k < word.size(); ++k) {
    if (word[k] == '%' && (k + 1 == word.size() || word[++k] != '%')) return "(unreadable: a specifier)";
    out.push_back(word[k]);
  }
  return out;
}

// Hostile characters in the config folder (XDG_CONFIG_HOME) and in the
// program's folder, through the running session's operations and the real
// systemd-analyze: the units pass it and run the very program, or enable
// refuses, naming the character, and the folder is as it was. No line of a
// unit is ever other than its own sections and keys.
TEST(ScheduleLinuxTest, UnitsCarryOnlyWhatSystemdCan) {
  const struct {
    const char* what;
    std::string chars;
    const char* programRefusal;  // nullptr: carried in the program's folder too
  } cases[] = {
      {"newline", "a\nb", "a newline"},
      {"double quote", "a\"b", "a double quote"},
      {"backslash", "a\\b", "a backslash"},
      {"apostrophe", "it's", "an apostrophe"},
      {"percent", "100%d", nullptr},
      {"dollar", "$HOME", nullptr},
      {"space", "my apps", nullptr},
      {"tab", "a\tb", "a tab"},
      {"a directive after a newline", "x\nExecStartPre=/bin/false\n[Service]\nExecStart=/bin/false\n", "a newline"},
      {"a comment run on by a backslash", "x\\", "a backslash"},
  };
  for (const auto& c : cases)
    for (const bool inConfig : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (inConfig ? " in XDG_CONFIG_HOME" : " in the program folder"));
      testsupport::TempDir root("sched-chars");
      const fs::path config = root.path() / (inConfig ? "cfg-" + c.chars : std::string("config"));
      const fs::path binDir = root.path() / (inConfig ? std::string("bin") : "bin-" + c.chars);
      const fs::path program = binDir / "tidyhawk-cli";
      makeProgram(program);
      testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
      testsupport::ScopedEnv home("HOME", root.str());
      testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (root.path() / "no-runtime").string());
      SystemdOps ops = SystemSystemdOps();
      ASSERT_EQ(ops.UnitDir, config.string() + "/systemd/user");
      ops.ManagerRunning = [] { return false; };
      ops.Systemctl = [](const std::vector<std::string>&) -> Result<int> { return Fail("no manager here"); };
      int verified = 0;
      ops.Verify = [&](const std::string& dir, const std::vector<std::string>& names) {
        ++verified;
        return SystemdAnalyzeVerify(dir, names);
      };
      const auto before = tree(root.path());
      const auto st = EnableSystemd({std::string("week"), 10, program.string()}, ops);

      if (!inConfig && c.programRefusal) {
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with(std::string("the program folder holds ") + c.programRefusal))
            << st.error().message();
        EXPECT_NE(st.error().message().find(", which a systemd unit cannot carry: " + program.string()),
                  std::string::npos)
            << st.error().message();
        EXPECT_EQ(verified, 0);
        EXPECT_EQ(tree(root.path()), before);
        continue;
      }
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(verified, 1);
      const fs::path unitDir = ops.UnitDir;
      for (const char* unit : {"tidyhawk-clean", "tidyhawk-low-space"}) {
        const std::string service = read(unitDir / (std::string(unit) + ".service"));
        const std::string timer = read(unitDir / (std::string(unit) + ".timer"));
        EXPECT_EQ(strangeLines(service, true), std::vector<std::string>{}) << service;
        EXPECT_EQ(strangeLines(timer, false), std::vector<std::string>{}) << timer;
        EXPECT_EQ(execProgram(service), program.string());
      }
      // The folders made, recorded in the comments, all go again.
      ASSERT_TRUE(DisableSystemd(ops));
      EXPECT_EQ(tree(root.path()), before);
    }
}

// What systemd refuses is taken away again, the folder left exactly as it
// was (our earlier units put back); what it takes stays. The check runs
// while the units lie in the folder, before any link is made.
TEST(ScheduleLinuxTest, UnitsTheVerifierRefusesAreTakenAwayAgain) {
  testsupport::TempDir home("sched-verifier");
  const fs::path config = home.path() / ".config";
  const fs::path unitDir = config / "systemd" / "user";
  const auto refuse = [](const std::string&, const std::vector<std::string>&) -> Status {
    return Fail("tidyhawk-clean.service:7: Unknown key name 'Nice'");
  };
  const struct {
    const char* name;
    std::optional<Plan> earlier;  // enabled first, unchecked
    std::function<Status(const std::string&, const std::vector<std::string>&)> verify;
    bool realProgram;  // a program that is there (else one that is not)
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"fresh folder, refused", std::nullopt, refuse, true, "tidyhawk-clean.service:7: Unknown key name 'Nice'"},
      {"our earlier units, refused", Plan{std::string("day"), std::nullopt, "/usr/bin/tidyhawk-cli"}, refuse, true,
       "tidyhawk-clean.service:7: Unknown key name 'Nice'"},
      {"fresh folder, accepted", std::nullopt, [](auto&, auto&) { return Ok(); }, true, nullptr},
      {"systemd-analyze, accepted", std::nullopt, SystemdAnalyzeVerify, true, nullptr},
      {"systemd-analyze, no such program", std::nullopt, SystemdAnalyzeVerify, false, "is not executable"},
  };
  const fs::path program = home.path() / "bin" / "tidyhawk-cli";
  makeProgram(program);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).starts_with("systemd-analyze") && !haveAnalyze()) continue;
    fs::remove_all(config);
    SystemdOps ops = noManager(unitDir);
    if (c.earlier) {
      ASSERT_TRUE(EnableSystemd(*c.earlier, ops));
    }
    const auto before = tree(home.path());
    std::string checkedDir;
    std::vector<std::string> checked;
    ops.Verify = [&](const std::string& dir, const std::vector<std::string>& names) {
      checkedDir = dir;
      checked = names;
      for (const auto& n : names) EXPECT_TRUE(read(fs::path(dir) / n).starts_with(kMarker)) << n;
      EXPECT_FALSE(fs::exists(unitDir / "timers.target.wants" / "tidyhawk-low-space.timer"));
      return c.verify(dir, names);
    };
    const std::string prog = c.realProgram ? program.string() : (home.path() / "gone" / "tidyhawk-cli").string();
    const auto st = EnableSystemd({std::string("week"), 10, prog}, ops);
    EXPECT_EQ(checkedDir, unitDir.string());
    EXPECT_EQ(checked, (std::vector<std::string>{"tidyhawk-clean.service", "tidyhawk-clean.timer",
                                                 "tidyhawk-low-space.service", "tidyhawk-low-space.timer"}));
    if (c.refusal) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(
          "systemd does not accept the units written, so they were taken away again: "))
          << st.error().message();
      EXPECT_NE(st.error().message().find(c.refusal), std::string::npos) << st.error().message();
      EXPECT_EQ(tree(home.path()), before);
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(fs::is_symlink(unitDir / "timers.target.wants" / "tidyhawk-low-space.timer"));
      ASSERT_TRUE(DisableSystemd(ops));
      EXPECT_EQ(tree(home.path()), before);
    }
  }
}

}  // namespace
}  // namespace tidyhawk::schedule
