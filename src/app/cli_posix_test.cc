// Runs the real tidyhawk-cli against a fixture: inside tools/sandbox.sh the
// home folder, the XDG folders, /tmp, /var/tmp, /var/log and /var/lib/docker
// are folders of the fixture, which lies in the build folder. The sandbox
// needs a private mount namespace, so these tests need root.
#include <fcntl.h>
#include <spawn.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cleaner/history.h"
#include "guard/guard.h"
#include "testsupport/program_lock.h"
#include "testsupport/rerun_posix.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace tidyhawk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Whether text holds a byte a terminal would act on rather than show.
bool hasControlBytes(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

size_t countLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

struct CliRun {
  int code = -1;
  std::string out, err;
  Json json() const { return Json::parse(out, nullptr, false); }
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "tidyhawk-cli runs inside tools/sandbox.sh, which needs root for its private "
                      "mount namespace; run the tests as root to include these";
    // Inside the build folder: never in a folder the sandbox replaces.
    dir_.emplace("cli-fixture");
    fixture_ = dir_->path();
    home_ = fixture_ / "home";
    // What the built-in rules find here: two caches, a thumbnail, temporary
    // files and rotated logs.
    files_ = {
        {home_ / ".cache/app/blob1", 1000},  {home_ / ".cache/app/sub/blob2", 2000},
        {home_ / ".cache/thumbnails/normal/t1.png", 300},
    };
    for (const auto& [p, size] : files_) writeFile(p, size);
    writeFile(fixture_ / "tmp/sub/session.tmp", 500);
    writeFile(fixture_ / "var-log/app/syslog.1.gz", 700);
    writeFile(fixture_ / "var-log/app/keep.log", 50);  // matches no rule
  }
  void TearDown() override { dir_.reset(); }

  // Runs the current test again in a child in a private mount namespace (for
  // a mount the machine must never see) and fails when the child's run fails.
  void rerunInMountNamespace() { testsupport::RerunInMountNamespace((fixture_ / "child-output").string()); }

  // tidyhawk-cli ARGS... in the sandbox, stdin from /dev/null; stdout and
  // stderr to files, or with onTerminal both to one pseudo-terminal (all
  // of it in out). extraEnv: NAME=VALUE entries added to the environment.
  CliRun cli(const std::vector<std::string>& args, bool onTerminal = false,
             const std::vector<std::string>& extraEnv = {}) {
    const std::string sandbox = std::string(TIDYHAWK_SOURCE_DIR) + "/tools/sandbox.sh";
    std::vector<std::string> argv = {"bash", sandbox, fixture_.string(), TIDYHAWK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The trash goes through GIO's local code, never a session daemon of
    // whoever runs the tests.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("GIO_USE_VFS=")) continue;
      env.emplace_back(v);
    }
    env.push_back("GIO_USE_VFS=local");
    std::vector<std::string> extra = extraEnv;
    if (onTerminal) extra.insert(extra.begin(), "TERM=xterm");
    for (const auto& e : extra) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
      env.push_back(e);
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const std::string out = (fixture_ / "stdout").string(), err = (fixture_ / "stderr").string();
    int master = -1, slave = -1;
    CliRun r;
    if (onTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (onTerminal) {
      posix_spawn_file_actions_adddup2(&fa, slave, 1);
      posix_spawn_file_actions_adddup2(&fa, slave, 2);
      posix_spawn_file_actions_addclose(&fa, master);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "bash", &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (onTerminal) ::close(slave);
    if (rc != 0) {
      if (onTerminal) ::close(master);
      ADD_FAILURE() << "could not start bash: " << rc;
      return r;
    }
    if (onTerminal) {
      // Read as it comes, or the program blocks on a full terminal; the
      // terminal says EIO once the last program holding it has ended.
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) r.out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
      ::close(master);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!onTerminal) {
      r.out = readText(out);
      r.err = readText(err);
    }
    return r;
  }

  // The fixture's cache files, as the program sees them.
  std::set<std::string> cacheFiles() const {
    std::set<std::string> out;
    for (const auto& [p, size] : files_) out.insert(p.string());
    return out;
  }
  // Original paths of the fixture trash's entries whose data is there.
  std::set<std::string> trashed() const {
    std::set<std::string> out;
    const fs::path trash = home_ / ".local/share/Trash";
    std::error_code ec;
    for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.ends_with(".trashinfo")) continue;
      if (!fs::exists(fs::symlink_status(trash / "files" / name.substr(0, name.size() - 10)))) continue;
      std::istringstream in(readText(it->path()));
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("Path=")) out.insert(line.substr(5));
    }
    return out;
  }

  std::optional<testsupport::TempDir> dir_;
  fs::path fixture_, home_;
  std::map<fs::path, int64_t> files_;
};

// Every rule summary of a scan, by rule id.
std::map<std::string, Json> rulesOf(const Json& scan) {
  std::map<std::string, Json> out;
  for (const auto& [category, rules] : scan["categories"].items())
    for (const auto& r : rules) out[r["ruleId"]] = r;
  return out;
}

TEST_F(CliTest, ScanTotalsAreTheSumOfItsRulesAndNameTheFixtureFiles) {
  CliRun r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json scan = r.json();
  ASSERT_TRUE(scan.is_object()) << r.out;
  const auto rules = rulesOf(scan);
  int64_t files = 0, bytes = 0;
  std::set<std::string> samples;
  for (const auto& [id, rule] : rules) {
    files += rule["fileCount"].get<int64_t>();
    bytes += rule["totalSize"].get<int64_t>();
    for (const auto& s : rule["sampleFiles"]) samples.insert(s["path"]);
  }
  EXPECT_EQ(scan["totalFiles"], files);
  EXPECT_EQ(scan["totalSize"], bytes);
  EXPECT_FALSE(scan["cancelled"]);
  // Three cache files (one claimed by a single rule though two match it),
  // the temporary file and the rotated log; the unrotated log is no match.
  EXPECT_EQ(files, 5);
  EXPECT_EQ(bytes, 1000 + 2000 + 300 + 500 + 700);
  std::set<std::string> want = cacheFiles();
  want.insert({"/tmp/sub/session.tmp", "/var/log/app/syslog.1.gz"});
  EXPECT_EQ(samples, want);
  ASSERT_TRUE(rules.contains("system_temp"));
  EXPECT_EQ(rules.at("system_temp")["sampleFiles"][0]["path"], "/tmp/sub/session.tmp");
  EXPECT_EQ(rules.at("system_logs")["fileCount"], 1);
  // The thumbnail belongs to the thumbnail rule, whose folder lies inside
  // the cache folder, not to the cache rule.
  EXPECT_EQ(rules.at("thumbnails")["fileCount"], 1);
  EXPECT_EQ(rules.at("thumbnails")["totalSize"], 300);
  EXPECT_EQ(rules.at("system_caches")["totalSize"], 3000);

  // No progress into a file, nor colour: the table to stdout, nothing else.
  EXPECT_THAT(r.err, Not(HasSubstr("scanning: ")));
  EXPECT_FALSE(hasControlBytes(r.out + r.err)) << r.out << r.err;
  r = cli({"scan", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("Total: 5 files, 4.4 KB"));
}

TEST_F(CliTest, CleanMovesToTheFixtureTrashAndLogsTheSession) {
  // Without --yes and without a terminal nothing happens.
  CliRun r = cli({"clean", "system_caches", "thumbnails"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("not confirmed"));
  for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;
  r = cli({"sessions", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), Json::array());

  r = cli({"clean", "system_caches", "thumbnails", "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json result = r.json();
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_EQ(result["filesRemoved"], 3);
  EXPECT_EQ(result["bytesFreed"], 3300);
  EXPECT_EQ(result["bytesReclaimed"], 0);
  EXPECT_EQ(result["errors"], 0);
  for (const auto& p : cacheFiles()) EXPECT_FALSE(fs::exists(p)) << p;
  // Whole folders go as one entry when everything in them goes.
  std::set<std::string> inTrash = trashed();
  for (const auto& p : cacheFiles()) {
    bool covered = false;
    for (const auto& t : inTrash) covered |= p == t || p.starts_with(t + "/");
    EXPECT_TRUE(covered) << p << " is not in the fixture trash";
  }
  EXPECT_TRUE(fs::exists(fixture_ / "tmp/sub/session.tmp"));
  EXPECT_TRUE(fs::exists(fixture_ / "var-log/app/syslog.1.gz"));
  EXPECT_TRUE(fs::is_directory(home_ / ".cache"));

  const std::string id = result["sessionId"];
  r = cli({"sessions", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), Json::array({id}));
  r = cli({"sessions"});
  EXPECT_EQ(r.out, id + "\n");

  r = cli({"log", id, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json lines = r.json();
  ASSERT_TRUE(lines.is_array() && !lines.empty()) << r.out;
  int64_t files = 0, size = 0;
  for (const auto& l : lines)
    if (l["action"] == "trashed") files += l["files"].get<int64_t>(), size += l.value("size", int64_t{0});
  EXPECT_EQ(files, 3);
  EXPECT_EQ(size, 3300);
  EXPECT_EQ(lines.back()["action"], "session_end");
  EXPECT_EQ(lines.back()["error"], "0 errors, 0 skipped");

  r = cli({"log", id});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("trashed"));
  EXPECT_THAT(r.out, HasSubstr((home_ / ".cache").string()));
  EXPECT_THAT(r.out, HasSubstr("session_end"));
  EXPECT_THAT(r.out, HasSubstr("  3 files, 3.2 KB  0 errors, 0 skipped"));

  // A second clean finds nothing and removes nothing.
  r = cli({"clean", "system_caches", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Nothing to remove."));
}

TEST_F(CliTest, RestorePutsACleanBackAndASecondRestoreIsRefused) {
  CliRun r = cli({"clean", "system_caches", "thumbnails", "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string id = r.json()["sessionId"];
  for (const auto& p : cacheFiles()) ASSERT_FALSE(fs::exists(p)) << p;

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } refused[] = {
      {{"restore", id}, 3, "not confirmed"},               // stdin is no terminal
      {{"restore", "../" + id, "--yes"}, 2, "not a session id"},
      {{"restore", "20000101-000000", "--yes"}, 2, "no such session"},
      {{"restore"}, 2, "SESSION"},
  };
  for (const auto& c : refused) {
    r = cli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  for (const auto& p : cacheFiles()) EXPECT_FALSE(fs::exists(p)) << p;

  // The thumbnail rule's folder went whole; it is made again before the
  // undo, with a file of an old name in it: what it held merges back into
  // it, but for that one.
  const fs::path taken = home_ / ".cache/thumbnails/normal";
  fs::create_directories(taken);
  std::ofstream(taken / "t1.png") << "new";
  r = cli({"restore", id, "--yes", "--json"});
  EXPECT_EQ(r.code, 1) << r.err;  // one item taken
  Json j = r.json();
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["undoneSessionId"], id);
  EXPECT_EQ(j["taken"].size(), 1u);
  EXPECT_EQ(j["taken"][0]["path"], taken.string());
  EXPECT_EQ(j["failed"], Json::array());
  EXPECT_EQ(j["gone"], Json::array());
  EXPECT_EQ(j["filesRestored"], 2);
  EXPECT_EQ(j["bytesRestored"], 3000);
  EXPECT_EQ(readText(home_ / ".cache/app/blob1"), std::string(1000, 'x'));
  EXPECT_EQ(readText(home_ / ".cache/app/sub/blob2"), std::string(2000, 'x'));
  EXPECT_THAT(j["taken"][0]["reason"].get<std::string>(), HasSubstr("merged back"));
  EXPECT_EQ(readText(taken / "t1.png"), "new");

  // The undo is a session of its own, naming the clean.
  const std::string undoId = j["sessionId"];
  r = cli({"log", undoId, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json lines = r.json();
  ASSERT_TRUE(lines.is_array() && lines.size() >= 3) << r.out;
  EXPECT_EQ(lines[0]["action"], "undo");
  EXPECT_EQ(lines[0]["session"], id);
  EXPECT_EQ(lines.back()["action"], "session_end");

  // The plain list stays a list of ids; the details give a row per session,
  // the clean marked undone by its undo.
  r = cli({"sessions", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), Json::array({undoId, id}));
  r = cli({"sessions"});
  EXPECT_EQ(r.out, undoId + "\n" + id + "\n");
  r = cli({"sessions", "--details", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json history = r.json();
  ASSERT_TRUE(history.is_array() && history.size() == 2) << r.out;
  EXPECT_EQ(history[0]["sessionId"], undoId);
  EXPECT_EQ(history[0]["kind"], "undo");
  EXPECT_EQ(history[0]["undoOf"], id);
  EXPECT_EQ(history[0]["files"], 2);
  EXPECT_EQ(history[1]["sessionId"], id);
  EXPECT_EQ(history[1]["kind"], "clean");
  EXPECT_EQ(history[1]["undoOf"], nullptr);
  EXPECT_EQ(history[1]["rules"], Json::array({"system_caches", "thumbnails"}));
  EXPECT_EQ(history[1]["files"], 3);
  EXPECT_EQ(history[1]["bytes"], 3300);
  EXPECT_EQ(history[1]["trashed"], 3);
  EXPECT_EQ(history[1]["deleted"], 0);
  EXPECT_EQ(history[1]["errors"], 0);
  EXPECT_EQ(history[1]["cancelled"], false);
  EXPECT_EQ(history[1]["undone"], true);
  EXPECT_EQ(history[1]["undoable"], false);
  r = cli({"sessions", "--details"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream rows(r.out);
  std::string header, undoRow, cleanRow, extra;
  std::getline(rows, header);
  std::getline(rows, undoRow);
  std::getline(rows, cleanRow);
  EXPECT_FALSE(std::getline(rows, extra)) << r.out;
  EXPECT_THAT(header, MatchesRegex("SESSION +STARTED +KIND +FILES +SIZE +ERRORS +CANCELLED +UNDONE +RULES"));
  EXPECT_THAT(undoRow, MatchesRegex(undoId + " +[-0-9]+ [:0-9]+ +undo +2 +2.9 KB +0 +no +no +undo of " + id));
  EXPECT_THAT(cleanRow, MatchesRegex(id + " +[-0-9]+ [:0-9]+ +clean +3 +3.2 KB +0 +no +yes +system_caches, thumbnails"));

  // Again, and the undo itself: refused with their own status, nothing
  // touched, no session logged.
  for (const std::string& again : {id, undoId}) {
    r = cli({"restore", again, "--yes"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_THAT(r.err, HasSubstr(again == id ? "was undone already (session " + undoId + ")" : "an undo cannot be undone"));
  }
  EXPECT_EQ(cli({"sessions"}).out, undoId + "\n" + id + "\n");
  EXPECT_EQ(readText(home_ / ".cache/app/blob1"), std::string(1000, 'x'));
  EXPECT_EQ(readText(taken / "t1.png"), "new");
}

// free SESSION removes what the clean put in the trash, for good, and says
// how much room each drive has now; a second free and an undo after it are
// refused with their own status.
TEST_F(CliTest, FreeRemovesACleansItemsFromTheTrashOnce) {
  CliRun r = cli({"clean", "system_caches", "thumbnails", "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string id = r.json()["sessionId"];
  EXPECT_TRUE(r.json().contains("trashUntil")) << r.out;
  ASSERT_FALSE(trashed().empty());

  r = cli({"free", id});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("not confirmed"));
  EXPECT_FALSE(trashed().empty());
  r = cli({"free", id, "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json j = r.json();
  EXPECT_EQ(j["freedSessionId"], id);
  EXPECT_EQ(j["filesFreed"], 3);
  EXPECT_EQ(j["bytesFreed"], 3300);
  EXPECT_EQ(j["failed"], Json::array());
  EXPECT_FALSE(j["drives"].empty()) << r.out;
  EXPECT_TRUE(trashed().empty());
  EXPECT_TRUE(fs::is_empty(home_ / ".local/share/Trash/files"));
  for (const auto& p : cacheFiles()) EXPECT_FALSE(fs::exists(p)) << p;

  for (const auto& args : {std::vector<std::string>{"free", id, "--yes"}, {"restore", id, "--yes"}}) {
    r = cli(args);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_THAT(r.err, HasSubstr("was freed already (session " + j["sessionId"].get<std::string>() + ")"));
  }
  r = cli({"sessions", "--details", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json history = r.json();
  ASSERT_EQ(history.size(), 2u) << r.out;
  EXPECT_EQ(history[0]["kind"], "free");
  EXPECT_EQ(history[0]["freeOf"], id);
  EXPECT_EQ(history[0]["files"], 3);
  EXPECT_EQ(history[1]["freed"], true);
  EXPECT_EQ(history[1]["freedBy"], j["sessionId"]);
  EXPECT_EQ(history[1]["freeable"], false);
  r = cli({"sessions", "--details"});
  EXPECT_THAT(r.out, HasSubstr("free  "));
  EXPECT_THAT(r.out, HasSubstr("freed the trashed items of " + id));
}

// The machine policy (below the fixture's policy root, as the sandbox
// points there): config get says where values come from, and what it forbids
// is refused with its file named; a damaged one stops every clean.
TEST_F(CliTest, MachinePolicyIsShownAndHolds) {
  const fs::path policy = fixture_ / "policy-root/etc/tidyhawk/policy.json";
  fs::create_directories(policy.parent_path());
  std::ofstream(policy) << R"({"disabled_rules": ["thumbnails"], "min_age_days": {"system_caches": 3}})";

  CliRun r = cli({"config", "get", "--sources", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json()["disabled_rules"], Json::array({"thumbnails"}));
  EXPECT_EQ(r.json()["sources"]["disabled_rules"], policy.string());
  EXPECT_EQ(r.json()["sources"]["skip_confirm"], "default");
  r = cli({"config", "get", "min_age_days"});
  EXPECT_EQ(r.out, "system_caches=3\n") << "stdout keeps its form";
  EXPECT_THAT(r.err, HasSubstr("min_age_days is set by your administrator (" + policy.string() + ")"));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"clean", "thumbnails", "--yes"}, "rule thumbnails is switched off by your administrator (" + policy.string()},
      {{"config", "set", "min_age_days", "system_caches=1"}, "set by your administrator (" + policy.string()},
  };
  for (const auto& c : refused) {
    r = cli(c.args);
    EXPECT_EQ(r.code, 3) << c.args[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }

  std::ofstream(policy) << R"({"disabled_rules": ["thumbnails"],)";
  r = cli({"clean", "system_caches", "--yes"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("nothing can be cleaned until your administrator fixes the policy: policy file " +
                               policy.string() + ": "));
  for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(CliTest, ConfigRoundTripAndEffect) {
  CliRun r = cli({"config", "get", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), (Json{{"disabled_rules", Json::array()},
                            {"skip_confirm", false},
                            {"log_retention_days", 30},
                            {"max_scan_parallel", 0}}));
  EXPECT_FALSE(fs::exists(home_ / ".config/tidyhawk/config.json")) << "reading creates nothing";

  struct Set {
    std::string key, value, shown;
  } sets[] = {
      {"disabled_rules", " thumbnails, system_temp,thumbnails", "thumbnails,system_temp"},
      {"skip_confirm", "true", "true"},
      {"log_retention_days", "7", "7"},
      {"max_scan_parallel", "2", "2"},
      {"language", "ro", "ro"},
      {"free_trashed_after_days", "never", "never"},
      {"free_trashed_after_days", "0", "0"},
      {"free_trashed_after_days", " 30 ", "30"},
  };
  r = cli({"config", "get", "free_trashed_after_days"});
  EXPECT_EQ(r.out, "7\n");
  for (const auto& s : sets) {
    r = cli({"config", "set", s.key, s.value});
    EXPECT_EQ(r.code, 0) << s.key << ": " << r.err;
    EXPECT_EQ(r.out, s.key + " = " + s.shown + "\n");
    r = cli({"config", "get", s.key});
    EXPECT_EQ(r.out, s.shown + "\n") << s.key;
  }
  const std::string saved = readText(home_ / ".config/tidyhawk/config.json");
  EXPECT_EQ(Json::parse(saved), (Json{{"disabled_rules", {"thumbnails", "system_temp"}},
                                      {"skip_confirm", true},
                                      {"log_retention_days", 7},
                                      {"max_scan_parallel", 2},
                                      {"language", "ro"},
                                      {"free_trashed_after_days", 30}}));

  // Bad values change nothing.
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"config", "set", "log_retention_days", "0"}, "log_retention_days must be a whole number of days, 1 or more"},
      {{"config", "set", "log_retention_days", "7days"}, "log_retention_days must be"},
      {{"config", "set", "log_retention_days", "99999999999999999999"}, "log_retention_days must be"},
      {{"config", "set", "max_scan_parallel", "-1"}, "max_scan_parallel must be a whole number, 0 or more"},
      {{"config", "set", "skip_confirm", "maybe"}, "skip_confirm must be true or false"},
      {{"config", "set", "language", "fr"}, R"(language: must be "system", "en" or "ro")"},
      {{"config", "set", "disabled_rules", "thumbnails,no_such_rule"}, "unknown rule id: no_such_rule"},
      {{"config", "set", "free_trashed_after_days", "-1"}, "free_trashed_after_days: must be \"never\" or a whole number"},
      {{"config", "set", "free_trashed_after_days", "36501"}, "from 0 to 36500"},
      {{"config", "set", "free_trashed_after_days", "soon"}, "free_trashed_after_days: must be"},
      {{"config", "set", "theme", "dark"}, "unknown setting: theme"},
      {{"config", "get", "theme"}, "unknown setting: theme"},
      {{"config", "set", "skip_confirm"}, "VALUE is required"},
  };
  for (const auto& b : bad) {
    r = cli(b.args);
    EXPECT_EQ(r.code, 2) << b.message;
    EXPECT_THAT(r.err, HasSubstr(b.message));
  }
  EXPECT_EQ(readText(home_ / ".config/tidyhawk/config.json"), saved);

  // The disabled rules are marked in the list and left out of scans.
  r = cli({"rules", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, bool> disabled;
  for (const auto& c : r.json())
    for (const auto& rule : c["rules"]) disabled[rule["id"]] = rule["disabled"];
  EXPECT_TRUE(disabled.at("thumbnails"));
  EXPECT_TRUE(disabled.at("system_temp"));
  EXPECT_FALSE(disabled.at("system_caches"));
  r = cli({"rules"});
  EXPECT_THAT(r.out, HasSubstr("[disabled]"));
  EXPECT_THAT(r.out, HasSubstr("[deletes permanently]"));
  r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rules = rulesOf(r.json());
  EXPECT_FALSE(rules.contains("thumbnails"));
  EXPECT_FALSE(rules.contains("system_temp"));
  EXPECT_TRUE(rules.contains("system_caches"));
  r = cli({"clean", "system_temp", "--yes"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("rule system_temp is disabled"));
  EXPECT_TRUE(fs::exists(fixture_ / "tmp/sub/session.tmp"));

  // skip_confirm stands in for --yes.
  r = cli({"clean", "system_caches"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const auto& p : cacheFiles()) EXPECT_FALSE(fs::exists(p)) << p;

  // A file that cannot be read is reported and never overwritten by a set.
  std::ofstream(home_ / ".config/tidyhawk/config.json") << "{not json";
  r = cli({"config", "get"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("could not read the configuration"));
  r = cli({"config", "set", "skip_confirm", "false"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(readText(home_ / ".config/tidyhawk/config.json"), "{not json");
}

TEST_F(CliTest, BadUsageExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "unknown command: frobnicate"},
      {{"scan", "--bogus"}, "--bogus"},
      {{"clean"}, "clean needs rule ids"},
      {{"clean", "--scheduled", "thumbnails"}, "takes no rule ids"},
      {{"clean", "thumbnails", "--if-low-space"}, "--if-low-space goes with --scheduled"},
      {{"schedule"}, "A subcommand is required"},
      {{"schedule", "enable"}, "give --every, --when-free-below or both"},
      {{"schedule", "enable", "--every", "hour"}, "--every must be day, week or month"},
      {{"schedule", "enable", "--when-free-below", "0"}, "--when-free-below must be a whole percent"},
      {{"schedule", "enable", "--every", "day", "--rules", "no_such_rule"}, "--rules: unknown rule id: no_such_rule"},
      {{"clean", "no_such_rule", "--yes"}, "unknown or not offered rule: no_such_rule"},
      {{"config"}, "A subcommand is required"},
      {{"log"}, "SESSION is required"},
      {{"log", "../../../etc/passwd"}, "not a session id: ../../../etc/passwd"},
      {{"log", "..", "--json"}, "not a session id"},
      {{"log", ".hidden"}, "not a session id"},
      {{"log", "20200101-000000"}, "no such session: 20200101-000000"},
      {{"usage", "--depth=-1"}, "take a number of 0 or more"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.code, 2) << c.message << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // One form for every error: the program's name, "error:", the message.
    EXPECT_THAT(r.err, StartsWith("tidyhawk-cli: error: ")) << r.err;
  }
  for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;

  CliRun help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"rules", "scan", "clean", "sessions", "log", "config", "Exit status:", "130", "--no-color",
                           "man tidyhawk-cli"})
    EXPECT_THAT(help.out, HasSubstr(word));
  EXPECT_THAT(help.out, Not(HasSubstr("docs/tidyhawk-cli.md")));
  help = cli({"config", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("log_retention_days"));
  // A command's help: its own options and examples, not the whole list.
  help = cli({"clean", "--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"--preview", "--delete-for-good", "Examples:", "clean thumbnails --yes"})
    EXPECT_THAT(help.out, HasSubstr(word));
  for (const char* word : {"usage ~ --depth 2", "Exit status:", "sessions --details"})
    EXPECT_THAT(help.out, Not(HasSubstr(word)));
}

// A mistyped command, sub-command, option or rule id is named with what
// was probably meant.
TEST_F(CliTest, TyposAreAnsweredWithWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"scna"}, "unknown command: scna (did you mean scan?)"},
      {{"SCAN"}, "(did you mean scan?)"},
      {{"sched"}, "unknown command: sched (did you mean schedule?)"},
      {{"schedule", "enabel"}, "unknown schedule command: enabel (did you mean enable?)"},
      {{"config", "sett", "language", "en"}, "(did you mean set?)"},
      {{"clean", "thumbnails", "--yess"}, "unknown option --yess (did you mean --yes?)"},
      {{"scan", "--josn"}, "unknown option --josn (did you mean --json?)"},
      {{"sessions", "--detials"}, "(did you mean --details?)"},
      {{"clean", "thumbnail", "--yes"}, "unknown or not offered rule: thumbnail (did you mean thumbnails"},
      {{"clean", "sytem_caches", "--preview"}, "(did you mean system_caches"},
      {{"schedule", "enable", "--every", "day", "--rules", "thumbnail"}, "(did you mean thumbnails"},
      {{"rules", "extra"}, "rules takes no argument: extra"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.code, 2) << c.message << "\n" << r.err;
    EXPECT_THAT(r.err, StartsWith("tidyhawk-cli: error: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;
}

// On a terminal: colour (unless NO_COLOR or --no-color says no) and a
// progress bar; a clean of one rule scans that rule alone, where a scan
// goes through every rule.
TEST_F(CliTest, ATerminalGetsColourAndProgress) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool colour;
  } cases[] = {
      {{"rules"}, {}, true},
      {{"rules"}, {"NO_COLOR=1"}, false},
      {{"rules", "--no-color"}, {}, false},
      {{"--no-color", "rules"}, {}, false},
      {{"rules"}, {"NO_COLOR="}, true},  // an empty NO_COLOR counts as unset
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args, true, c.env);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.colour) << r.out;
    EXPECT_THAT(r.out, HasSubstr("system_caches"));
  }

  CliRun r = cli({"scan", "--no-color"}, true);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("scanning: "));
  EXPECT_THAT(r.out, Not(HasSubstr("/1 rule,")));
  r = cli({"clean", "system_temp", "--preview", "--no-color"}, true);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("scanning: 1/1 rule, 1 file, 500 B"));
  EXPECT_THAT(r.out, HasSubstr("1 file, 500 B cannot go to the trash"));
  r = cli({"scan", "--quiet"}, true, {"NO_COLOR=1"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("scanning: ")));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[")));
}

// usage with no path walks the home folder (the fixture's): one JSON document
// with the figures of what the fixture holds, its subfolders biggest first, a
// hard link counted once, a link not followed; a folder that is not there
// is refused.
TEST_F(CliTest, UsageReportsTheHomeFolderAsJson) {
  writeFile(home_ / "Videos/film.mkv", 40000);
  fs::create_hard_link(home_ / "Videos/film.mkv", home_ / "Videos/film-again.mkv");
  fs::create_directory_symlink(fixture_ / "tmp", home_ / "tmp-link");
  CliRun r = cli({"usage", "--json", "--top", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = r.json();
  ASSERT_TRUE(j.is_object()) << r.out;
  ASSERT_EQ(j["paths"].size(), 1u);
  const Json& home = j["paths"][0];
  EXPECT_EQ(home["path"], home_.string());
  EXPECT_EQ(home["apparentSize"], 1000 + 2000 + 300 + 40000);
  EXPECT_EQ(home["files"], 4);
  // Videos, .cache, and the sandbox's .config and .local; the link is no folder.
  ASSERT_EQ(home["children"].size(), 4u);
  EXPECT_EQ(home["children"][0]["path"], (home_ / "Videos").string());
  EXPECT_EQ(home["children"][0]["files"], 1);
  EXPECT_EQ(home["children"][1]["path"], (home_ / ".cache").string());
  EXPECT_EQ(home["children"][1]["folders"], 4);  // app, app/sub, thumbnails, thumbnails/normal
  ASSERT_EQ(home["largestFiles"].size(), 2u);
  EXPECT_EQ(home["largestFiles"][0]["kind"], "video");
  EXPECT_EQ(home["largestOldFiles"].size(), 0u);
  EXPECT_EQ(home["kinds"].back()["kind"], "other");
  EXPECT_EQ(home["unreadable"].size(), 0u);
  EXPECT_EQ(j["depth"], 1);
  EXPECT_EQ(j["cancelled"], false);

  r = cli({"usage", (fixture_ / "nothing").string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("cannot open"));
}

TEST_F(CliTest, HostileNamesAreShownEscaped) {
  // A cache folder whose name would clear the screen, set the window title
  // and forge a line of output.
  const std::string evil = "\x1b[2J\x1b]0;pwned\x07\nforged \xc2\x9b" "31m\xff";
  writeFile(home_ / ".cache" / evil / "blob", 400);
  CliRun r = cli({"clean", "system_caches", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(hasControlBytes(r.out)) << r.out;
  EXPECT_FALSE(hasControlBytes(r.err)) << r.err;
  EXPECT_FALSE(fs::exists(home_ / ".cache" / evil));

  r = cli({"sessions"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string id = r.out.substr(0, r.out.find('\n'));
  r = cli({"log", id, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json entries = r.json();
  ASSERT_TRUE(entries.is_array()) << r.out;
  bool logged = false;
  for (const auto& e : entries)
    logged |= e.value("path", "").find("\x1b[2J\x1b]0;pwned\x07\nforged \xc2\x9b" "31m") != std::string::npos;
  EXPECT_TRUE(logged) << r.out;  // the log keeps the name (its bad byte as U+FFFD)

  r = cli({"log", id});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(hasControlBytes(r.out)) << r.out;
  EXPECT_EQ(countLines(r.out), entries.size()) << "one line per entry, none forged:\n" << r.out;
  EXPECT_THAT(r.out, HasSubstr("\\x1b[2J\\x1b]0;pwned\\x07\\nforged \\u009b31m"));

  // A session file named to attack the terminal is listed escaped.
  std::ofstream(home_ / ".config/tidyhawk/logs/x\x1b[2J.jsonl") << "{}\n";
  r = cli({"sessions"});
  EXPECT_FALSE(hasControlBytes(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("x\\x1b[2J\n"));
  r = cli({"log", "x\x1b[2J"});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(hasControlBytes(r.err)) << r.err;
}

TEST_F(CliTest, DamagedAndSkippedLogLinesAreShownAndReadingGoesOn) {
  // The old clean written here would otherwise be freed (a session of its
  // own) by the first command's start.
  ASSERT_EQ(cli({"config", "set", "free_trashed_after_days", "never"}).code, 0);
  const fs::path logs = home_ / ".config/tidyhawk/logs";
  fs::create_directories(logs);
  std::ofstream(logs / "20250101-000000-2.jsonl")
      << R"({"timestamp":"2025-01-01T00:00:01Z","action":"trashed","path":"/a","files":2,"size":2048})" "\n"
      << R"({"timestamp":"2025-01-01T00:00:02Z","action":"trashed","path":"/b","files":"x"})" "\n"
      << "not json at all\n"
      << R"({"timestamp":"2025-01-01T00:00:03Z","action":"skipped","path":"/c","files":3,"error":"changed since the scan"})" "\n"
      << R"(["an","array"])" "\n"
      << R"({"timestamp":"2025-01-01T00:00:04Z","action":"error","path":"/d","error":7})" "\n"
      << R"({"timestamp":"2025-01-01T00:00:05Z","action":"session_end","files":2,"size":2048,"error":"0 errors, 3 skipped"})" "\n";
  CliRun r = cli({"log", "20250101-000000-2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "2025-01-01 00:00:01  trashed            /a  2 files, 2.0 KB\n"
            "line 2: damaged entry\n"
            "line 3: damaged entry\n"
            "2025-01-01 00:00:03  skipped            /c  3 files left alone  changed since the scan\n"
            "line 5: damaged entry\n"
            "line 6: damaged entry\n"
            "2025-01-01 00:00:05  session_end        2 files, 2.0 KB  0 errors, 3 skipped\n");

  r = cli({"log", "20250101-000000-2", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json entries = r.json();
  ASSERT_TRUE(entries.is_array()) << r.out;
  ASSERT_EQ(entries.size(), 3u) << r.out;
  EXPECT_EQ(entries[0]["path"], "/a");
  EXPECT_EQ(entries[1]["action"], "skipped");
  EXPECT_EQ(entries[1]["files"], 3);
  EXPECT_EQ(entries[2]["action"], "session_end");
  EXPECT_THAT(r.err, HasSubstr("4 damaged lines of the log left out"));

  // The suffixed form is listed in order with the others.
  std::ofstream(logs / "20250101-000000.jsonl") << "{}\n";
  std::ofstream(logs / "20250101-000001.jsonl") << "{}\n";
  r = cli({"sessions", "--json"});
  EXPECT_EQ(r.json(), Json::array({"20250101-000001", "20250101-000000-2", "20250101-000000"}));
}

// The log command reads the file in chunks and prints as it goes: the same
// bytes as for the whole file at once, over a log of several chunks with
// lines across their edges, damaged lines, bytes that are not UTF-8, CR LF,
// entries with keys of a newer version (nested values included) and a last
// line without its line feed.
TEST_F(CliTest, LogPrintsLineByLineWhatTheWholeFileGives) {
  const fs::path logs = home_ / ".config/tidyhawk/logs";
  fs::create_directories(logs);
  std::string log;
  for (int i = 0; i < 2500; i++) {
    if (i % 89 == 1) log += "{\"timestamp\":\"2025-01-01T00:00:00Z\",\"action\":\"tra\n";
    if (i % 97 == 2) log += "{\"timestamp\":\"2025-01-01T00:00:00Z\",\"action\":\"trashed\",\"path\":\"/h/\xff\xfe\"}\n";
    if (i % 101 == 3) log += "\r\n\n";
    if (i % 103 == 4)
      log += R"({"timestamp":"2025-01-01T00:00:01Z","action":"trashing","path":"/h/x","entry":{"name":"x.2","bytes":[1,2]},"rule":"cache"})" "\n";
    log += fmt::format(R"({{"timestamp":"2025-01-01T00:00:0{}Z","action":"trashed","path":"/h/cache/\u00e9t\u00e9 {}","files":{},"size":{},"rule":"cache"}})",
                       i % 10, i, i % 3, i * 1000);
    log += i % 2 ? "\r\n" : "\n";
  }
  log += R"({"timestamp":"2025-01-01T00:00:09Z","action":"session_end","files":2500,"size":99,"error":"0 errors, 0 skipped"})";
  std::ofstream(logs / "20250101-000000.jsonl", std::ios::binary) << log;
  const std::vector<cleaner::LogLine> lines = cleaner::ReadLogLines(log);
  const Json entries = cleaner::LogEntries(log);
  ASSERT_GT(log.size(), 3u * 64 * 1024);

  CliRun r = cli({"log", "20250101-000000", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out == DumpJson(entries, 2) + "\n") << "the --json output differs from the whole array's";
  const size_t damaged = lines.size() - entries.size();
  EXPECT_THAT(r.err, HasSubstr(fmt::format("{} damaged lines of the log left out", damaged)));

  // A line of text for each line of the log, the damaged ones by number.
  r = cli({"log", "20250101-000000"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream out(r.out);
  size_t n = 0;
  for (std::string printed; std::getline(out, printed); n++) {
    ASSERT_LT(n, lines.size());
    if (lines[n].Damaged)
      EXPECT_EQ(printed, fmt::format("line {}: damaged entry", lines[n].Number));
    else
      EXPECT_THAT(printed, StartsWith(lines[n].Entry.value("timestamp", "").substr(0, 10) + " "));
  }
  EXPECT_EQ(n, lines.size());

  // An empty log: an empty array, as before.
  std::ofstream(logs / "20250102-000000.jsonl");
  r = cli({"log", "20250102-000000", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(CliTest, UnreadableSettingsStopScanAndCleanUnlessDefaultsAreAsked) {
  const fs::path config = home_ / ".config/tidyhawk/config.json";
  // Disabled, then the file is damaged: the disabled rule must not run.
  ASSERT_EQ(cli({"config", "set", "disabled_rules", "system_caches"}).code, 0);
  const std::string good = readText(config);
  struct Case {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"corrupt file", [&] { std::ofstream(config) << good.substr(0, good.size() / 2); }},
      // Root reads any file whatever its mode; a folder cannot be read by anyone.
      {"folder in place of the file", [&] { fs::create_directories(config); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    c.damage();
    CliRun r = cli({"scan", "--json"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("could not read the configuration " + config.string()));
    EXPECT_THAT(r.err, HasSubstr("--default-settings"));
    r = cli({"clean", "system_caches", "--yes"});
    EXPECT_EQ(r.code, 3);
    EXPECT_THAT(r.err, HasSubstr("nothing removed"));
    for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;
    r = cli({"sessions", "--json"});
    EXPECT_EQ(r.json(), Json::array()) << "no clean began";

    // Asked for, the defaults apply (nothing disabled), with a word about it.
    r = cli({"scan", "--json", "--default-settings"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(rulesOf(r.json()).contains("system_caches"));
    EXPECT_THAT(r.err, HasSubstr("using the default settings"));
  }
  CliRun r = cli({"clean", "system_caches", "thumbnails", "--yes", "--default-settings"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const auto& p : cacheFiles()) EXPECT_FALSE(fs::exists(p)) << p;

  // No file at all is the first run: defaults, silently.
  fs::remove_all(config);
  r = cli({"scan", "--quiet"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  CliRun help = cli({"clean", "--help"});
  EXPECT_THAT(help.out, HasSubstr("--default-settings"));
}

TEST_F(CliTest, ALinkedLogFolderIsRefusedAndWhatItPointsAtKept) {
  const fs::path elsewhere = fixture_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "20000101-000000.jsonl") << "{}\n";
  std::ofstream(elsewhere / "precious.txt") << "mine\n";
  for (const char* name : {"20000101-000000.jsonl", "precious.txt"})
    fs::last_write_time(elsewhere / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::create_directories(home_ / ".config/tidyhawk");
  fs::create_directory_symlink(elsewhere, home_ / ".config/tidyhawk/logs");

  CliRun r = cli({"clean", "system_caches", "--yes"});  // start-up pruning runs first
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("could not open the clean log: the log folder"));
  EXPECT_THAT(r.err, HasSubstr("is a symbolic link"));
  for (const auto& p : cacheFiles()) EXPECT_TRUE(fs::exists(p)) << p;
  r = cli({"sessions"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("is a symbolic link"));
  r = cli({"log", "20000101-000000"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, HasSubstr("is a symbolic link"));
  EXPECT_TRUE(fs::exists(elsewhere / "20000101-000000.jsonl"));
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
}

TEST_F(CliTest, AFullLogFolderMakesTheCleanFail) {
  if (!testsupport::InMountChild()) {
    rerunInMountNamespace();
    return;
  }
  // The log folder is a tiny file system, filled to the last block: the
  // session file can be made, its lines cannot be written.
  const fs::path logs = home_ / ".config/tidyhawk/logs";
  fs::create_directories(logs);
  ASSERT_EQ(::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  {
    std::ofstream fill(logs / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  CliRun r = cli({"clean", "system_caches", "--yes"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the clean log is incomplete: "));
  EXPECT_THAT(r.err, HasSubstr("no space left on device"));
  // /tmp (a bind mount in the sandbox) keeps no trash: its file goes for good.
  r = cli({"clean", "system_temp", "--yes", "--json", "--delete-for-good"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.json().value("logError", ""), HasSubstr("no space left on device"));
  EXPECT_THAT(r.err, HasSubstr("the clean log is incomplete: "));
  ::umount2(logs.c_str(), MNT_DETACH);
}

// Files this user cannot remove are named with the reason before the clean
// and left alone by it; what went to the trash and what was deleted for good
// are kept apart.
TEST_F(CliTest, CleanWithFailuresSaysWhatStayedAndWhy) {
  // A folder that cannot be moved nor emptied, even by root: immutable.
  const fs::path locked = home_ / ".cache/app";
  auto immutable = [&](bool on) {
    const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (!immutable(true)) GTEST_SKIP() << "the build folder's file system has no immutable flag for this user";
  struct Unlock {
    std::function<bool(bool)> set;
    ~Unlock() { set(false); }  // on every way out, so that the fixture can go
  } unlock{immutable};
  writeFile(home_ / ".local/share/Trash/files/old.bin", 4000);

  // The scan foresees the refusal: the file of the locked folder is kept
  // and named with its reason, never tried; the one in its subfolder goes on
  // its own (the subfolder cannot be taken out of the locked folder whole).
  CliRun r = cli({"clean", "system_caches", "trash", "--yes"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("trash  "));
  EXPECT_THAT(r.out, HasSubstr("deleted for good\n"));
  EXPECT_THAT(r.out, HasSubstr("Of these, 1 file, 3.9 KB, is deleted for good"));
  EXPECT_THAT(r.out, HasSubstr("    1 file, 1000 B kept, not removable by you: the folder " + locked.string() +
                               " is not writable\n"));
  EXPECT_THAT(r.out, HasSubstr("Clean finished ("));
  EXPECT_THAT(r.out, HasSubstr("  moved to the trash: 1 file, 2.0 KB\n"));
  EXPECT_THAT(r.out, HasSubstr("  deleted for good: 1 file, 3.9 KB freed\n"));
  EXPECT_TRUE(fs::exists(locked / "blob1"));
  EXPECT_FALSE(fs::exists(locked / "sub/blob2"));

  // The same in the JSON result, beside the keys scripts already read: the
  // kept file is no failure.
  writeFile(home_ / ".cache/other/blob3", 10);
  r = cli({"clean", "system_caches", "--yes", "--json"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const Json j = r.json();
  EXPECT_EQ(j["errors"], 0) << r.out << r.err;
  EXPECT_EQ(j["filesRemoved"], 1);
  EXPECT_FALSE(j.contains("failures")) << j.dump();
  EXPECT_FALSE(j.contains("filesDeleted")) << "nothing was deleted for good";
  EXPECT_TRUE(fs::exists(locked / "blob1"));
}

// Another program swaps folders for links to a folder outside while the
// command line cleans, right after the clean's first removal: a planned folder
// and a folder inside another one. On the trash road and on the permanent one
// (the trash rule) nothing outside changes, what was moved aside stays whole,
// and the result counts what was left. Tried until the swap falls inside the
// clean.
TEST_F(CliTest, FoldersSwappedForLinksDuringTheCleanAreLeft) {
  struct Road {
    std::string rule;
    fs::path dir;
  };
  const Road roads[] = {{"system_caches", home_ / ".cache"}, {"trash", home_ / ".local/share/Trash/files"}};
  const fs::path outside = fixture_ / "outside", aside = fixture_ / "aside";
  auto listing = [](const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) out[it->path().string()] = readText(it->path());
    return out;
  };
  constexpr int kFolders = 1500;
  auto folder = [](const fs::path& dir, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%04d", i);
    return dir / name;
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.rule);
    bool hit = false;
    for (int attempt = 0; attempt < 5 && !hit; attempt++) {
      fs::remove_all(outside);
      fs::remove_all(aside);
      fs::create_directories(aside);
      fs::remove_all(home_ / ".local/share/Trash");  // earlier attempts' and roads' leftovers
      fs::remove_all(road.dir);
      for (int i = 0; i < 4; i++) writeFile(outside / ("f" + std::to_string(i)), 100);
      writeFile(outside / "sub" / "f1", 100);
      for (int d = 0; d < kFolders; d++) {
        writeFile(folder(road.dir, d) / "f0", 10);
        writeFile(folder(road.dir, d) / "sub" / "f1", 10);
      }
      const auto outsideBefore = listing(outside);
      std::atomic<bool> done{false}, swapped{false};
      std::thread swapper([&] {
        const fs::path first = folder(road.dir, 0);
        while (!done && fs::exists(fs::symlink_status(first))) std::this_thread::yield();
        if (done) return;
        for (int d = kFolders - 300; d < kFolders; d += 10) {
          const fs::path whole = folder(road.dir, d), inner = folder(road.dir, d + 1) / "sub";
          fs::rename(whole, aside / whole.filename());
          fs::create_directory_symlink(outside, whole);
          fs::rename(inner, aside / (inner.parent_path().filename().string() + "-sub"));
          fs::create_directory_symlink(outside, inner);
        }
        swapped = true;
      });
      CliRun r = cli({"clean", road.rule, "--yes", "--json"});
      done = true;
      swapper.join();
      ASSERT_EQ(r.code, 0) << r.err << r.out;
      EXPECT_EQ(listing(outside), outsideBefore) << "a file outside the rule's folder changed";
      const auto asideNow = listing(aside);
      if (swapped) {
        EXPECT_EQ(asideNow.size(), 30u * 2 + 30u) << "what was moved aside must stay whole";
      }
      const Json j = r.json();
      ASSERT_TRUE(j.is_object()) << r.out;
      EXPECT_EQ(j["errors"], 0) << r.out;
      if (swapped && j["skipped"].get<int64_t>() > 0) {
        hit = true;
        // 30 folders left whole (2 items each) and 30 inner folders (1 item
        // each, the link counted as an entry the scan did not see).
        EXPECT_EQ(j["skipped"], 30 * 2 + 30 * 2) << r.out;
        EXPECT_EQ(j["filesRemoved"], (kFolders - 30) * 2 - 30) << r.out;
      }
    }
    EXPECT_TRUE(hit) << "the swap never fell inside the clean";
  }
}


TEST_F(CliTest, ExcludeAddListRemoveAndTheScanKeepsThem) {
  CliRun r = cli({"exclude", "list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), (Json{{"exclusions", Json::array()}}));

  r = cli({"exclude", "add", "~/.cache/app/sub/**", "**/*.keep", "**/*.keep"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = cli({"exclude", "list"});
  EXPECT_EQ(r.out, "~/.cache/app/sub/**\n**/*.keep\n");

  struct Bad {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"exclude", "add", "relative/x"}, "exclusion \"relative/x\": not a full path"},
      {{"exclude", "add", "~/a/[x"}, "exclusion \"~/a/[x\": bad pattern"},
      {{"exclude", "remove", "~/never/added"}, "not an exclusion: ~/never/added"},
      {{"exclude"}, "A subcommand is required"},
      {{"config", "set", "exclusions", "~/ok/**,bad"}, "exclusion \"bad\""},
      {{"config", "set", "min_age_days", "trash=-1"}, "min_age_days takes rule=days pairs"},
      {{"config", "set", "min_age_days", "no_such_rule=3"}, "unknown rule id: no_such_rule"},
  };
  const std::string before = readText(home_ / ".config/tidyhawk/config.json");
  for (const auto& b : bad) {
    r = cli(b.args);
    EXPECT_EQ(r.code, 2) << b.message;
    EXPECT_THAT(r.err, HasSubstr(b.message));
  }
  EXPECT_EQ(readText(home_ / ".config/tidyhawk/config.json"), before);

  // The scan leaves the excluded file out and counts it for its rule.
  r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  int64_t excludedFiles = 0, excludedBytes = 0;
  const Json scan = r.json();
  for (const auto& [_, lines] : scan["categories"].items())
    for (const auto& line : lines) {
      ASSERT_TRUE(line.contains("excluded")) << line;
      excludedFiles += line["excluded"]["fileCount"].get<int64_t>();
      excludedBytes += line["excluded"]["totalSize"].get<int64_t>();
    }
  EXPECT_EQ(excludedFiles, 1);
  EXPECT_EQ(excludedBytes, 2000);

  r = cli({"exclude", "remove", "**/*.keep", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), (Json{{"exclusions", {"~/.cache/app/sub/**"}}}));

  r = cli({"config", "set", "exclusions", "~/x/{a,b}/**, **/*.keep"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "exclusions = ~/x/{a,b}/**,**/*.keep\n");
  r = cli({"config", "set", "min_age_days", "thumbnails=7"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "min_age_days = thumbnails=7\n");
  EXPECT_EQ(Json::parse(readText(home_ / ".config/tidyhawk/config.json"))["min_age_days"], (Json{{"thumbnails", 7}}));
  r = cli({"config", "set", "exclusions", ""});
  ASSERT_EQ(r.code, 0) << r.err;
  r = cli({"exclude", "list"});
  EXPECT_EQ(r.out, "no exclusions\n");
}

// An exclusion written through a link to the folder: the list shows where
// it really leads, the settings keep both spellings, and the scan keeps the
// file, which it reaches by the other spelling.
TEST_F(CliTest, ExcludeThroughALinkShowsTheRealLocationAndKeepsTheFile) {
  fs::create_directory_symlink(home_ / ".cache", home_ / "cachelink");
  const std::string written = "~/cachelink/app/sub/blob2";
  const std::string real = (fs::canonical(home_ / ".cache") / "app/sub/blob2").string();
  CliRun r = cli({"exclude", "add", written});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, written + "  (real location: " + real + ")\n");
  r = cli({"exclude", "list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json(), (Json{{"exclusions", {written}}, {"exclusions_resolved", {{written, real}}}}));
  EXPECT_EQ(Json::parse(readText(home_ / ".config/tidyhawk/config.json"))["exclusions_resolved"],
            (Json{{written, real}}));

  r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  int64_t excludedBytes = 0;
  const Json scan = r.json();
  for (const auto& [_, lines] : scan["categories"].items())
    for (const auto& line : lines) excludedBytes += line["excluded"]["totalSize"].get<int64_t>();
  EXPECT_EQ(excludedBytes, 2000);
}

// A rule of an application whose program runs (a copy of sleep named as
// Debian names Firefox's program): shown with the message, its files not
// taken by the system cache rule, and not cleaned until the program ends.
TEST_F(CliTest, ARunningProgramsRuleIsShownHeldBackAndNotCleaned) {
  testsupport::GuardedProgramLock lock;
  constexpr char kMessage[] = "Firefox is running: close it to clean this";
  auto guard = guard::Guard::BuiltIn();
  ASSERT_TRUE(guard) << guard.error().message();
  auto runs = [&] {
    auto n = guard->Notice("firefox");
    return n && n->has_value();
  };
  if (runs()) GTEST_SKIP() << "a real Firefox runs here";

  fs::create_directories(home_ / ".mozilla/firefox");
  const fs::path ffA = home_ / ".cache/mozilla/firefox/prof/cache2/a", ffB = home_ / ".cache/mozilla/firefox/prof/b";
  writeFile(ffA, 400);
  writeFile(ffB, 600);

  const fs::path program = fixture_ / "bin/firefox-esr";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>("120"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  struct Reaper {
    pid_t pid;
    void stop() {
      if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
      pid = 0;
    }
    ~Reaper() { stop(); }
  } reaper{pid};
  for (int i = 0; i < 500 && !runs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(runs());

  CliRun r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rules = rulesOf(r.json());
  ASSERT_TRUE(rules.contains("firefox_cache")) << r.out;
  EXPECT_EQ(rules["firefox_cache"]["guard"], (Json{{"app", "firefox"}, {"name", "Firefox"}, {"message", kMessage}}));
  EXPECT_EQ(rules["firefox_cache"]["fileCount"], 2);
  EXPECT_EQ(rules["system_caches"]["fileCount"], 2);  // its own two blobs only
  EXPECT_FALSE(rules["system_caches"].contains("guard"));

  r = cli({"scan"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(kMessage));

  r = cli({"clean", "firefox_cache", "--yes"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(kMessage));  // the preview
  EXPECT_THAT(r.err, HasSubstr(std::string("nothing removed: ") + kMessage));
  EXPECT_TRUE(fs::exists(ffA));
  EXPECT_TRUE(fs::exists(ffB));

  // Beside a rule that may go: that one is cleaned, the guarded one is not.
  r = cli({"clean", "firefox_cache", "system_caches", "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json()["filesRemoved"], 2);
  EXPECT_THAT(r.err, HasSubstr(kMessage));
  EXPECT_TRUE(fs::exists(ffA));
  EXPECT_TRUE(fs::exists(ffB));

  // Closed: offered and cleaned again.
  reaper.stop();
  ASSERT_FALSE(runs());
  r = cli({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(rulesOf(r.json())["firefox_cache"].contains("guard"));
  r = cli({"clean", "firefox_cache", "--yes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.json()["filesRemoved"], 2);
  EXPECT_FALSE(fs::exists(ffA));
  EXPECT_FALSE(fs::exists(ffB));
}

}  // namespace
}  // namespace tidyhawk::app
