// The running-application guard through the scan and clean services: a real
// program under a guarded name (a copy of sleep named as Debian names
// Firefox's), a fixture home with its cache inside the system cache folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "rules/file_tree.h"
#include "services/cleaner_service.h"
#include "services/guard_marks.h"
#include "services/rules_service.h"
#include "services/scan_store.h"
#include "services/scanner_service.h"
#include "testsupport/program_lock.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

// Handed to posix_spawn, so the program started inherits this process's environment. POSIX leaves
// it to the program to declare this variable.
extern char** environ;

namespace tidyhawk::services {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Compared word for word with the scan's notice, the clean's failure and the session log. It is
// the same whether the program was seen running or the listing failed.
constexpr char kMessage[] = "Firefox is running: close it to clean this";

// An ofstream does not create folders, so the parents are made first. The stream is a temporary
// and closes at the end of its statement, so the content is written out before the function
// returns.
void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The system cache rule over all of ~/.cache, and Firefox's cache inside it.
constexpr char kCoreRules[] = R"({
  "schema_version": "1.0", "type": "core", "category": "system",
  "rules": [
    {"id": "sys_cache", "name": "Cache", "description": "d", "risk": "safe",
     "targets": {"linux": [{"path": "~/.cache", "pattern": "**/*"}]}}
  ]})";
// The detection path is a folder above the files SetUp writes, so the fixture home satisfies it.
// The app id "firefox" ties ff_cache to the guard; the core rules above name no app, so nothing
// holds sys_cache back.
constexpr char kFirefoxRules[] = R"({
  "schema_version": "1.0", "type": "app", "category": "browsers",
  "app": {"name": "Firefox", "id": "firefox", "detection": [{"type": "path_exists", "path": "~/.cache/mozilla"}]},
  "rules": [
    {"id": "ff_cache", "name": "Firefox Cache", "description": "d", "risk": "safe",
     "targets": {"linux": [{"path": "~/.cache/mozilla/firefox", "pattern": "**/*"}]}}
  ]})";

// A copy of sleep running as "firefox-esr" until killed and reaped.
class FakeFirefox {
 public:
  // The file name of the copy is what makes it look like Firefox, so it must be set before the
  // spawn. argv points into path_, and the 120 seconds bound how long the process lives if the
  // destructor never runs.
  explicit FakeFirefox(const fs::path& dir) {
    const fs::path program = dir / "firefox-esr";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    path_ = program.string();
    char* argv[] = {path_.data(), const_cast<char*>("120"), nullptr};
    // After a failed spawn the pid's content is unspecified. Zero makes started() false and stop()
    // a no-op.
    if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~FakeFirefox() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    // Needed before the kill: kill with pid 0 would signal the test's whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Once reaped, the pid may be given to another process. Clearing it lets the destructor call
    // stop() again without harm.
    pid_ = 0;
  }

 private:
  std::string path_;
  pid_t pid_ = 0;
};

// A failed listing counts as not running. g is dereferenced unchecked, so callers assert that it
// holds a guard first.
bool firefoxRuns(const Result<guard::Guard>& g) {
  auto n = g->Notice("firefox");
  return n && n->has_value();
}

// Member order matters: home_ is built from dir_, and the environment, config and log paths from
// home_. Destruction runs in reverse, so lock_, declared first, is let go last, after the
// temporary folder and environment members are gone.
class GuardServicesTest : public ::testing::Test {
 protected:
  // Held for the whole test: the other tests that start a "firefox-esr" wait.
  testsupport::GuardedProgramLock lock_;
  // Three files with sizes that tell the rules apart: 100 + 50 bytes under Firefox's cache and 10
  // beside it. All three lie under ~/.cache, so the system rule's pattern covers Firefox's files
  // too.
  void SetUp() override {
    writeFile(dir_.path() / "rules/data/core/system.json", kCoreRules);
    writeFile(dir_.path() / "rules/data/apps/firefox.json", kFirefoxRules);
    ASSERT_TRUE(registry_.LoadTree(rules::DiskTree(dir_.path() / "rules"), "data"));
    writeFile(home_ / ".cache/mozilla/firefox/prof/cache2/a.bin", std::string(100, 'x'));
    writeFile(home_ / ".cache/mozilla/firefox/prof/cache2/b.bin", std::string(50, 'x'));
    writeFile(home_ / ".cache/other/c.bin", std::string(10, 'x'));
  }

  // The pointer leads into r and is good only while that result lives unchanged; nullptr when no
  // summary has the id.
  const scanner::RuleSummary* rule(const scanner::ScanResult& r, const std::string& id) {
    for (const auto& [cat, rules] : r.Categories)
      for (const auto& s : rules)
        if (s.RuleID == id) return &s;
    return nullptr;
  }

  TempDir dir_{"guard-services"};
  fs::path home_ = dir_.path() / "home";
  ScopedEnv homeEnv_{"HOME", home_.string()};
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  rules::Registry registry_;
  detector::AppDetector detector_;
  config::Store cfgStore_{(home_ / ".config/tidyhawk/config.json").string()};
  std::string logDir_ = (home_ / ".config/tidyhawk/logs").string();
};

TEST_F(GuardServicesTest, ARunningProgramsRulesAreMarkedKeptAndNotCleaned) {
  const Result<guard::Guard> g = DefaultGuard();
  ASSERT_TRUE(g) << g.error().message();
  // With a real Firefox open, stopping the copy would not end the guard's notice, so the second
  // half could not pass.
  if (firefoxRuns(g)) GTEST_SKIP() << "a real Firefox runs here";

  RulesService rs(registry_, detector_, cfgStore_, "linux");
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore_);
  CleanerService cleaner(store, cfgStore_, logDir_);

  FakeFirefox ff(dir_.path());
  ASSERT_TRUE(ff.started());
  // Waits up to 500 x 10 ms = 5 s for the listing to show the copy. The assertion after the loop
  // fails the test if it never does.
  for (int i = 0; i < 500 && !firefoxRuns(g); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(firefoxRuns(g));

  auto scan = scanner.StartScan();
  ASSERT_TRUE(scan) << scan.error().message();
  const scanner::RuleSummary* ffRule = rule(*scan, "ff_cache");
  const scanner::RuleSummary* sysRule = rule(*scan, "sys_cache");
  ASSERT_TRUE(ffRule && sysRule);
  ASSERT_TRUE(ffRule->Guard.has_value());
  EXPECT_EQ(Json(*ffRule)["guard"],
            (Json{{"app", "firefox"}, {"name", "Firefox"}, {"message", kMessage}}));
  // The guarded rule keeps its files; the system cache rule does not take them.
  EXPECT_EQ(ffRule->FileCount, 2);
  // Only c.bin: a.bin and b.bin stay with ff_cache although that rule is guarded. If they fell to
  // sys_cache here, cleaning it would delete them under the running program.
  EXPECT_EQ(sysRule->FileCount, 1);
  EXPECT_FALSE(sysRule->Guard.has_value());
  EXPECT_FALSE(Json(*sysRule).contains("guard"));
  // Not offered: the totals leave it out.
  EXPECT_EQ(scan->TotalFiles, 1);
  // Found were 3 files and 160 bytes. Marking ff_cache takes off its 2 files and 150 bytes, which
  // leaves 1 file and 10 bytes.
  EXPECT_EQ(scan->TotalSize, 10);

  // Cleaning both: the guarded rule is left whole, with why.
  auto cleaned = cleaner.StartClean({"ff_cache", "sys_cache"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ(cleaned->FilesRemoved, 1);
  // Skipped counts files, while Failures gets one entry for the whole rule, with the 2 files in
  // its Files field. Being held back is not an error, so Errors stays 0.
  EXPECT_EQ(cleaned->Skipped, 2);
  EXPECT_EQ(cleaned->Errors, 0);
  ASSERT_EQ(cleaned->Failures.size(), 1u);
  EXPECT_EQ(cleaned->Failures[0].Reason, kMessage);
  EXPECT_EQ(cleaned->Failures[0].Files, 2);
  EXPECT_TRUE(fs::exists(home_ / ".cache/mozilla/firefox/prof/cache2/a.bin"));
  EXPECT_TRUE(fs::exists(home_ / ".cache/mozilla/firefox/prof/cache2/b.bin"));
  EXPECT_FALSE(fs::exists(home_ / ".cache/other/c.bin"));
  auto log = cleaner.SessionLog(cleaned->SessionID);
  ASSERT_TRUE(log) << log.error().message();
  // The log too has a single "skipped" entry for the rule, not one per file.
  int skipped = 0;
  for (const Json& e : *log)
    if (e.value("action", "") == "skipped") {
      ++skipped;
      EXPECT_EQ(e.value("rule", ""), "ff_cache");
      EXPECT_EQ(e.value("error", ""), kMessage);
      EXPECT_EQ(e.value("files", 0), 2);
    }
  EXPECT_EQ(skipped, 1);

  // Closed (killed and reaped): the next scan offers it, and it cleans.
  ff.stop();
  // No polling is needed: stop() returns after waitpid, so not even a zombie is left for the
  // listing to find.
  ASSERT_FALSE(firefoxRuns(g));
  scan = scanner.StartScan();
  ASSERT_TRUE(scan) << scan.error().message();
  // Assigning the new scan replaced the result the old pointer led into, so the rule is looked up
  // again.
  ffRule = rule(*scan, "ff_cache");
  ASSERT_NE(ffRule, nullptr);
  EXPECT_FALSE(ffRule->Guard.has_value());
  // c.bin went in the first clean, so the 2 files left are Firefox's, now counted in the totals.
  EXPECT_EQ(scan->TotalFiles, 2);
  cleaned = cleaner.StartClean({"ff_cache"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ(cleaned->FilesRemoved, 2);
  EXPECT_TRUE(cleaned->Failures.empty());
  EXPECT_FALSE(fs::exists(home_ / ".cache/mozilla/firefox/prof/cache2/a.bin"));
}

// The program starts between the scan and the clean: the check just before
// the rule's batch holds it back.
TEST_F(GuardServicesTest, AProgramStartedAfterTheScanStopsTheClean) {
  const Result<guard::Guard> g = DefaultGuard();
  ASSERT_TRUE(g) << g.error().message();
  if (firefoxRuns(g)) GTEST_SKIP() << "a real Firefox runs here";

  RulesService rs(registry_, detector_, cfgStore_, "linux");
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore_);
  CleanerService cleaner(store, cfgStore_, logDir_);
  auto scan = scanner.StartScan();
  ASSERT_TRUE(scan) << scan.error().message();
  // The rule is unmarked and on offer, so the scan's notice cannot be what stops the clean below.
  // The scan still recorded the rule's app with its files, which tells the clean which program to
  // check for.
  ASSERT_FALSE(rule(*scan, "ff_cache")->Guard.has_value());

  FakeFirefox ff(dir_.path());
  ASSERT_TRUE(ff.started());
  for (int i = 0; i < 500 && !firefoxRuns(g); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(firefoxRuns(g));
  auto cleaned = cleaner.StartClean({"ff_cache"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ(cleaned->FilesRemoved, 0);
  ASSERT_EQ(cleaned->Failures.size(), 1u);
  EXPECT_EQ(cleaned->Failures[0].Reason, kMessage);
  EXPECT_EQ(cleaned->Failures[0].Files, 2);
  EXPECT_TRUE(fs::exists(home_ / ".cache/mozilla/firefox/prof/cache2/a.bin"));
}

// When the running programs cannot be listed, the rules of watched
// applications are held back (maybe running) and the scan says why.
TEST_F(GuardServicesTest, AFailedListingHoldsGuardedRulesBack) {
  // No fake program and no skip here: the listing is replaced by one that fails, so what really
  // runs on the machine has no effect.
  auto table = guard::BuiltInGuardTable();
  ASSERT_TRUE(table) << table.error().message();
  auto failing = [] { return Result<std::vector<guard::ProcessInfo>>(Fail("no proc here")); };
  RulesService rs(registry_, detector_, cfgStore_, "linux");
  scanner::Engine engine;
  ScanStore store;
  // Both services get the failing guard. With the default one, the cleaner could list the
  // programs, find no Firefox and remove the files.
  ScannerService scanner(engine, rs, store, cfgStore_, guard::Guard(*table, "linux", failing));
  CleanerService cleaner(store, cfgStore_, logDir_, cleaner::SystemEngineOps(),
                         guard::Guard(*table, "linux", failing));
  auto scan = scanner.StartScan();
  ASSERT_TRUE(scan) << scan.error().message();
  ASSERT_TRUE(rule(*scan, "ff_cache")->Guard.has_value());
  // No process was seen, so the message is built from the application's name in the guard's table.
  EXPECT_EQ(rule(*scan, "ff_cache")->Guard->Message, kMessage);
  EXPECT_FALSE(rule(*scan, "sys_cache")->Guard.has_value());
  // One listing serves the whole scan, so its failure gives one warning, with the lister's own
  // error inside it.
  ASSERT_EQ(scan->Warnings.size(), 1u);
  EXPECT_THAT(scan->Warnings[0], ::testing::HasSubstr("no proc here"));
  auto cleaned = cleaner.StartClean({"ff_cache"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  // The check before the clean fails to list as well, and not knowing counts as running.
  EXPECT_EQ(cleaned->FilesRemoved, 0);
  ASSERT_EQ(cleaned->Failures.size(), 1u);
  EXPECT_EQ(cleaned->Failures[0].Reason, kMessage);
  EXPECT_TRUE(fs::exists(home_ / ".cache/mozilla/firefox/prof/cache2/a.bin"));
}

}  // namespace
}  // namespace tidyhawk::services
