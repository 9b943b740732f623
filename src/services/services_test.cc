// The page services over real rule files, real folders and the real trash,
// all inside a fixture folder that HOME and the XDG variables point at.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/history.h"
#include "platform/paths.h"
#include "restore/restore.h"
#include "rules/file_tree.h"
#include "match/exclusions.h"
#include "services/cleaner_service.h"
#include "services/config_service.h"
#include "services/rules_service.h"
#include "services/schedule_service.h"
#include "services/scan_store.h"
#include "services/scheduled_clean_service.h"
#include "services/scanner_service.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

#ifdef _WIN32
#include <windows.h>
#endif

namespace tidyhawk::services {
namespace {

std::string gRoot;  // the run's fixture folder, set in main

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The fixture trash: $XDG_DATA_HOME/Trash, which under wine is the Recycle
// Bin (the Linux folder, seen through drive Z:).
fs::path trashFolder() {
  std::string data = getenv("XDG_DATA_HOME");
#ifdef _WIN32
  data = "Z:" + data;
#endif
  return fs::path(data) / "Trash";
}

void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Records events in order; NewContext derives from one root.
class RecordingContext final : public WindowContext {
 public:
  void Emit(std::string_view name, const Json& data) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(name), data);
  }
  Context::Ptr NewContext() override { return root_->Derive(); }
  std::string BuildType() const override { return "dev"; }
  Status OpenURL(const std::string&) override { return Ok(); }
  void Quit() override {}

  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  std::vector<std::pair<std::string, Json>> events;

 private:
  std::mutex mu_;
  Context::Ptr root_ = Context::Background();
};

// A small rule tree: an always-offered "core" file with two rules under the
// fixture home, and an application file whose app is installed only when its
// folder exists.
constexpr char kCoreRules[] = R"({
  "schema_version": "1.0", "type": "core", "category": "system",
  "rules": [
    {"id": "cache", "name": "Cache", "description": "d", "risk": "safe",
     "targets": {"linux": [{"path": "~/cache", "pattern": "**/*"}], "windows": [{"path": "~/cache", "pattern": "**/*"}]}},
    {"id": "logs", "name": "Logs", "description": "d", "risk": "moderate",
     "targets": {"linux": [{"path": "~/logs", "pattern": "*.log"}], "windows": [{"path": "~/logs", "pattern": "*.log"}]}},
    {"id": "junk", "name": "Junk", "description": "d", "risk": "advanced", "permanent": true,
     "targets": {"linux": [{"path": "~/junk", "pattern": "**"}], "windows": [{"path": "~/junk", "pattern": "**"}]}}
  ]})";
constexpr char kAppRules[] = R"({
  "schema_version": "1.0", "type": "app", "category": "browsers",
  "app": {"name": "Browser", "id": "browser", "detection": [{"type": "path_exists", "path": "~/.browser"}]},
  "rules": [
    {"id": "browser_cache", "name": "Browser Cache", "description": "d", "risk": "safe",
     "targets": {"linux": [{"path": "~/.browser/cache", "pattern": "**/*"}], "windows": [{"path": "~/.browser/cache", "pattern": "**/*"}]}},
    {"id": "mac_only", "name": "Mac", "description": "d", "risk": "safe",
     "targets": {"darwin": [{"path": "~/Library", "pattern": "**/*"}]}}
  ]})";

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(getenv("HOME"));
    fs::remove_all(home_);
    fs::create_directories(home_);
    rulesDir_ = fs::path(gRoot) / "rules";
    fs::remove_all(rulesDir_);
    writeFile(rulesDir_ / "data/apps/browser.json", kAppRules);
    writeFile(rulesDir_ / "data/core/system.json", kCoreRules);
    ASSERT_TRUE(registry_.LoadTree(rules::DiskTree(rulesDir_), "data"));
    configPath_ = (home_ / ".config/tidyhawk/config.json").string();
    logDir_ = (home_ / ".config/tidyhawk/logs").string();
  }

  void makeFiles() {
    writeFile(home_ / "cache/a/1.bin", std::string(100, 'x'));
    writeFile(home_ / "cache/2.bin", std::string(50, 'x'));
    writeFile(home_ / "logs/app.log", std::string(10, 'x'));
    writeFile(home_ / "logs/keep.txt", "keep");
    writeFile(home_ / "junk/j1", std::string(7, 'x'));
    writeFile(home_ / "junk/sub/j2", std::string(3, 'x'));
  }

  fs::path home_, rulesDir_;
  std::string configPath_, logDir_;
  rules::Registry registry_;
  detector::AppDetector detector_;
};

TEST_F(ServicesTest, RulesFollowDetectionOrderAndConfiguration) {
  config::Store store(configPath_);
  RulesService rs(registry_, detector_, store, platform::OSKey());

  auto cats = rs.GetCategories();
  ASSERT_EQ(cats.size(), 1u);  // the app is not installed
  EXPECT_EQ(Json(cats[0]).dump(), R"({"name":"system","rules":[)"
                                  R"({"id":"cache","name":"Cache","description":"d","risk":"safe"},)"
                                  R"({"id":"logs","name":"Logs","description":"d","risk":"moderate"},)"
                                  R"({"id":"junk","name":"Junk","description":"d","risk":"advanced"}]})");

  fs::create_directories(home_ / ".browser");  // installed from the next call on
  cats = rs.GetCategories();
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0].Name, "browsers");  // sorted by category
  EXPECT_EQ(cats[0].AppName, "Browser");
  ASSERT_EQ(cats[0].Rules.size(), 1u);  // the darwin-only rule is absent
  EXPECT_EQ(Json(cats[0])["appId"], "browser");

  config::UserConfig cfg;
  cfg.DisabledRules = {"logs", "no_such_rule"};
  ASSERT_TRUE(store.Save(cfg));
  auto enabled = rs.EnabledRules();
  ASSERT_TRUE(enabled);
  std::vector<std::string> ids;
  for (auto& r : *enabled) ids.push_back(r.ID);
  EXPECT_THAT(ids, ::testing::ElementsAre("browser_cache", "cache", "junk"));
  for (auto& r : *enabled) EXPECT_EQ(r.Targets.size(), 1u);
  EXPECT_EQ(rs.RuleCategories().at("logs"), "system");  // disabled rules keep their category

  writeFile(configPath_, "{not json");  // a corrupt file disables nothing
  EXPECT_EQ(rs.EnabledRules()->size(), 4u);

  rules::Registry empty;
  RulesService none(empty, detector_, store, platform::OSKey());
  EXPECT_TRUE(none.GetCategories().empty());
  EXPECT_FALSE(none.EnabledRules());
  EXPECT_EQ(Json(none.GetCategories()).dump(), "[]");
}

TEST_F(ServicesTest, CatalogueListsEveryRuleOfThisSystem) {
  config::Store store(configPath_);
  RulesService rs(registry_, detector_, store, platform::OSKey());
  config::UserConfig cfg;
  cfg.DisabledRules = {"logs"};
  ASSERT_TRUE(store.Save(cfg));
  // The app is not installed and "logs" is disabled: both are still listed,
  // the darwin-only rule is not; by category, then name.
  const std::string want = R"([{"id":"browser_cache","name":"Browser Cache","category":"browsers","risk":"safe","description":"d"},)"
                           R"({"id":"cache","name":"Cache","category":"system","risk":"safe","description":"d"},)"
                           R"({"id":"junk","name":"Junk","category":"system","risk":"advanced","description":"d"},)"
                           R"({"id":"logs","name":"Logs","category":"system","risk":"moderate","description":"d"}])";
  EXPECT_EQ(Json(rs.CatalogueRules()).dump(), want);
  fs::create_directories(home_ / ".browser");
  EXPECT_EQ(Json(rs.CatalogueRules()).dump(), want) << "installing the app changes nothing";

  rules::Registry empty;
  RulesService none(empty, detector_, store, platform::OSKey());
  EXPECT_EQ(Json(none.CatalogueRules()).dump(), "[]");
}

TEST_F(ServicesTest, ScanStoreFilesFor) {
  ScanStore store;
  EXPECT_FALSE(store.FilesFor({"a"}).Held);
  auto scan = std::make_shared<scanner::Scan>();
  scan->Summary = std::make_shared<scanner::ScanResult>();
  scan->Files["a"] = {.RuleID = "a", .Roots = {"/r"}, .Files = {{"/r/1", 1}}, .NoTrash = {}, .Kept = {}, .Permanent = false, .GuardedApp = {}};
  scan->Files["b"] = {.RuleID = "b", .Roots = {"/r"}, .Files = {{"/r/2", 2}}, .NoTrash = {}, .Kept = {}, .Permanent = true, .GuardedApp = {}};
  scan->Files["empty"] = {.RuleID = "empty", .Roots = {"/r"}, .Files = {}, .NoTrash = {}, .Kept = {}, .Permanent = false, .GuardedApp = {}};
  // Files only a deletion for good can take still make a rule worth cleaning;
  // files nobody may remove do not.
  scan->Files["forgood"] = {.RuleID = "forgood", .Roots = {"/r"}, .Files = {}, .NoTrash = {{"/r/3", 3}}, .Kept = {},
                            .Permanent = false, .GuardedApp = {}};
  scan->Files["kept"] = {.RuleID = "kept", .Roots = {"/r"}, .Files = {}, .NoTrash = {}, .Kept = {{"/r/4", 4}},
                         .Permanent = false, .GuardedApp = {}};
  store.Put(scan);
  auto got = store.FilesFor({"b", "a", "unknown", "empty", "b", "forgood", "kept"});
  EXPECT_TRUE(got.Held);
  std::vector<std::string> ids;
  for (auto* f : got.Rules) ids.push_back(f->RuleID);
  EXPECT_THAT(ids, ::testing::ElementsAre("b", "a", "b", "forgood"));
  auto none = store.FilesFor({});
  EXPECT_TRUE(none.Held);
  EXPECT_TRUE(none.Rules.empty());
  store.Clear();
  EXPECT_FALSE(store.FilesFor({"a"}).Held);
}

TEST_F(ServicesTest, ScanThenCleanThroughTheServices) {
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  CleanerService cleaner(store, cfgStore, logDir_);
  RecordingContext ctx;
  scanner.OnStartup(&ctx);
  cleaner.OnStartup(&ctx);
  cleaner.WaitForStartup();

  EXPECT_EQ(cleaner.StartClean({}).error().message(), "no categories were selected to clean");
  EXPECT_EQ(cleaner.StartClean({"cache"}).error().message(), "nothing has been scanned yet");
  EXPECT_TRUE(ctx.events.empty());
  // A page loaded now finds nothing to show again.
  EXPECT_EQ(scanner.LastScan(), Json(nullptr));
  EXPECT_EQ(cleaner.LastClean(), Json(nullptr));

  auto result = scanner.StartScan();
  ASSERT_TRUE(result) << result.error().message();
  // keep.txt does not match *.log, and **/* skips cache/2.bin, which lies
  // directly in the target folder.
  EXPECT_EQ(result->TotalFiles, 4);
  EXPECT_EQ(result->TotalSize, 120);
  auto names = ctx.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "scan:complete");
  EXPECT_EQ(ctx.events.back().second, Json(*result));
  for (size_t i = 0; i + 1 < names.size(); i++) EXPECT_EQ(names[i], "scan:progress");
  // The held scan, as its event carried it; no clean since.
  EXPECT_EQ(scanner.LastScan(), ctx.events.back().second);
  EXPECT_EQ(cleaner.LastClean(), Json(nullptr));
  ctx.events.clear();

  // Rules that matched nothing: an all-zero result at once, scan kept.
  auto zero = cleaner.StartClean({"browser_cache"});
  ASSERT_TRUE(zero);
  EXPECT_EQ(Json(*zero).dump(), Json(cleaner::CleanResult{}).dump());
  EXPECT_THAT(ctx.names(), ::testing::ElementsAre("clean:complete"));
  // That clean ended after the scan, which is still held.
  EXPECT_EQ(cleaner.LastClean(), ctx.events.back().second);
  EXPECT_EQ(scanner.LastScan()["totalFiles"], 4);
  ctx.events.clear();

  auto cleaned = cleaner.StartClean({"cache", "junk"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ(cleaned->FilesRemoved, 3);
  EXPECT_EQ(cleaned->BytesFreed, 110);
  EXPECT_EQ(cleaned->BytesReclaimed, 10);  // only the permanent rule
  EXPECT_EQ(cleaned->Errors, 0);
  EXPECT_FALSE(cleaned->SessionID.empty());
  EXPECT_EQ(ctx.names().back(), "clean:complete");
  // The clean's result as its event carried it; the scan it cleaned is gone.
  EXPECT_EQ(cleaner.LastClean(), ctx.events.back().second);
  EXPECT_EQ(cleaner.LastClean()["sessionId"], cleaned->SessionID);
  EXPECT_EQ(scanner.LastScan(), Json(nullptr));
  EXPECT_FALSE(fs::exists(home_ / "cache/a"));
  EXPECT_TRUE(fs::exists(home_ / "cache/2.bin"));
  EXPECT_TRUE(fs::exists(home_ / "logs/app.log"));  // not selected
  EXPECT_FALSE(fs::exists(home_ / "junk/j1"));
  // The trash holds the cache's files, not the permanent rule's.
  auto trash = trashFolder();
  bool foundCache = false;
  for (auto& e : fs::recursive_directory_iterator(trash / "files")) {
    EXPECT_NE(e.path().filename(), "j1");
    if (e.path().filename() == "a") foundCache = true;
  }
  EXPECT_TRUE(foundCache);
  EXPECT_THAT(cleaner.Sessions().value(), ::testing::ElementsAre(cleaned->SessionID));

  // The clean emptied the store.
  EXPECT_EQ(cleaner.StartClean({"logs"}).error().message(), "nothing has been scanned yet");

  // The next scan is newer than that clean: it is shown, the clean is not.
  ASSERT_TRUE(scanner.StartScan());
  EXPECT_EQ(cleaner.LastClean(), Json(nullptr));
  EXPECT_EQ(scanner.LastScan(), ctx.events.back().second);
}

// A scan for a clean of some rules takes those and the rules whose folders
// lie at or below theirs (which may claim their files), nothing else; the
// scan then reports only them.
TEST_F(ServicesTest, AScanForACleanTakesTheNamedRulesAndThoseInsideThem) {
  const std::string os = platform::OSKey();
  auto rule = [&](std::string id, std::vector<std::string> paths) {
    rules::Rule r;
    r.ID = std::move(id);
    auto target = [](std::string path) {
      rules::Target t;
      t.Path = std::move(path);
      t.Pattern = "**/*";
      return t;
    };
    for (auto& p : paths) r.Targets[os].push_back(target(std::move(p)));
    r.Targets["other-os"].push_back(target("~/cache/elsewhere"));
    return r;
  };
  const std::vector<rules::Rule> all = {
      rule("home", {"~/"}),        rule("cache", {"~/cache"}),          rule("inner", {"~/cache/app"}),
      rule("same", {"~/cache/"}),  rule("prefix", {"~/cachex"}),        rule("logs", {"~/logs", "~/cache/logs"}),
      rule("unset", {"%TIDYHAWK_UNSET_VARIABLE%/x"}),
  };
  struct Case {
    std::vector<std::string> ids, want;
  } cases[] = {
      {{"cache"}, {"cache", "inner", "same", "logs"}},
      {{"inner"}, {"inner"}},
      {{"logs"}, {"logs"}},
      {{"inner", "prefix"}, {"inner", "prefix"}},
      {{"unset"}, {"unset"}},
      {{"home"}, {"home", "cache", "inner", "same", "prefix", "logs"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : ScanSelection(all, c.ids, os)) got.push_back(r.ID);
    EXPECT_EQ(got, c.want) << c.ids.front();
  }

  // Through the service: the scan names the rule asked for alone.
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  auto result = scanner.StartScan(false, {"logs"});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->Categories.size(), 1u);
  ASSERT_EQ(result->Categories.begin()->second.size(), 1u);
  EXPECT_EQ(result->Categories.begin()->second[0].RuleID, "logs");
  EXPECT_EQ(result->TotalFiles, 1);
}

// A clean and its undo as the history shows them, and the clean's log as the
// page reads it.
TEST_F(ServicesTest, HistoryMarksACleanUndoneByItsUndo) {
#ifdef _WIN32
  // Wine's Recycle Bin is the freedesktop trash: it writes no $I records, so
  // the undo has nothing to find there (the record lookup has its own tests).
  if (HMODULE ntdll = GetModuleHandleA("ntdll"); ntdll && GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "wine's Recycle Bin keeps no $I records";
#endif
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  CleanerService cleaner(store, cfgStore, logDir_);
  cleaner.SetRuleRoots([&rs](std::string_view rule) { return rs.RuleRoots(rule); });  // as the wiring does
  RecordingContext ctx;
  scanner.OnStartup(&ctx);
  cleaner.OnStartup(&ctx);
  cleaner.WaitForStartup();
  EXPECT_TRUE(cleaner.History().value().empty());

  ASSERT_TRUE(scanner.StartScan());
  auto cleaned = cleaner.StartClean({"cache", "junk"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  auto history = cleaner.History();
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->size(), 1u);
  const cleaner::SessionSummary clean = history->front();
  EXPECT_EQ(clean.SessionID, cleaned->SessionID);
  EXPECT_THAT(clean.Rules, ::testing::ElementsAre("cache", "junk"));
  EXPECT_EQ(clean.Files, 3);
  EXPECT_EQ(clean.Bytes, 110);
  EXPECT_EQ(clean.Trashed, 1);
  EXPECT_EQ(clean.Deleted, 2);
  EXPECT_TRUE(clean.Undoable);
  // What waits in the trash: the one file it trashed, not what it deleted for good.
  auto waiting = cleaner.InTrash();
  ASSERT_TRUE(waiting) << waiting.error().message();
  EXPECT_EQ(Json(*waiting), Json({{"cleans", 1}, {"items", 1}, {"files", 1}, {"bytes", 100},
                                  {"nextFreeAt", clean.TrashUntil}}));

  auto entries = cleaner.SessionLog(cleaned->SessionID);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_TRUE(entries->is_array());
  std::vector<std::string> actions, rules;
  for (const auto& e : *entries) {
    actions.push_back(e["action"]);
    rules.push_back(e.value("rule", ""));
  }
  EXPECT_THAT(actions, ::testing::ElementsAre("trashed", "deleted", "deleted", "session_end"));
  EXPECT_THAT(rules, ::testing::ElementsAre("cache", "junk", "junk", ""));

  auto undone = cleaner.UndoClean(cleaned->SessionID);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_TRUE(fs::exists(home_ / "cache/a/1.bin"));
  EXPECT_EQ(cleaner.InTrash()->Cleans, 0) << "an undone clean keeps nothing there";
  history = cleaner.History();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  const cleaner::SessionSummary& undo = (*history)[0];
  EXPECT_EQ(undo.SessionID, undone->SessionID);
  EXPECT_EQ(undo.Kind, cleaner::SessionKind::kUndo);
  EXPECT_EQ(undo.UndoOf, cleaned->SessionID);
  EXPECT_THAT(undo.Rules, ::testing::ElementsAre("cache"));
  EXPECT_EQ(undo.Files, 1);
  EXPECT_FALSE(undo.Undoable);
  EXPECT_TRUE((*history)[1].Undone);
  EXPECT_FALSE((*history)[1].Undoable);

  EXPECT_EQ(cleaner.SessionLog("20000101-000000").error().message(), "no such clean session: 20000101-000000");
  EXPECT_EQ(cleaner.SessionLog("../x").error().message(), "not a session id: ../x");
}

#ifndef _WIN32
// The names in the home trash's files/ folder.
std::set<std::string> trashEntries() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(gRoot + "/data/Trash/files", ec)) out.insert(e.path().filename());
  return out;
}

// A clean's trashed items stay in the trash for the days the settings give
// (the summary and the history say until when), then the next start frees
// them, and only them; with 0 they go right after the clean, with "never"
// only when the user asks. A freed clean is neither freed again nor undone.
TEST_F(ServicesTest, TrashedItemsAreFreedAfterTheirDays) {
  // The fixture's trash is shared by the tests of this process: start from an empty one.
  fs::remove_all(gRoot + "/data/Trash");
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  CleanerService cleaner(store, cfgStore, logDir_);
  cleaner.SetRuleRoots([&rs](std::string_view rule) { return rs.RuleRoots(rule); });
  RecordingContext ctx;
  scanner.OnStartup(&ctx);
  cleaner.OnStartup(&ctx);
  cleaner.WaitForStartup();
  writeFile(gRoot + "/data/Trash/files/mine", "the user's own");
  writeFile(gRoot + "/data/Trash/info/mine.trashinfo", "[Trash Info]\nPath=/x/mine\nDeletionDate=2020-01-01T00:00:00\n");
  const std::time_t now = std::time(nullptr);
  cleaner::CleanResult cleaned;
  auto cleanCache = [&]() -> std::string {
    makeFiles();
    EXPECT_TRUE(scanner.StartScan());
    auto r = cleaner.StartClean({"cache"});
    EXPECT_TRUE(r) << r.error().message();
    cleaned = r.value_or(cleaner::CleanResult{});
    EXPECT_GT(cleaned.FilesRemoved, 0);
    return cleaned.SessionID;
  };

  // The default: seven days.
  const std::string week = cleanCache();
  EXPECT_GT(trashEntries().size(), 1u);
  const cleaner::CleanResult weekClean = cleaned;
  Json last = cleaner.LastClean();
  ASSERT_TRUE(last.contains("trashUntil")) << last.dump();
  const auto until = restore::ParseLogTime(last["trashUntil"].get<std::string>());
  ASSERT_TRUE(until);
  EXPECT_NEAR(static_cast<double>(*until - now), 7 * 86400.0, 60);
  EXPECT_EQ(cleaner.History().value().front().TrashUntil, last["trashUntil"]);
  cleaner.SetClock([&] { return now + 6 * 86400; });
  EXPECT_TRUE(cleaner.FreeExpired().empty());
  cleaner.SetClock([&] { return now + 8 * 86400; });
  auto freed = cleaner.FreeExpired();
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].FreedSessionID, week);
  EXPECT_EQ(freed[0].FilesFreed, weekClean.FilesRemoved);
  EXPECT_EQ(freed[0].BytesFreed, weekClean.BytesFreed);
  EXPECT_EQ(trashEntries(), std::set<std::string>{"mine"});
  last = cleaner.LastClean();
  EXPECT_EQ(last.value("freedBy", ""), freed[0].SessionID);
  EXPECT_FALSE(last.contains("trashUntil"));
  const auto history = cleaner.History().value();
  EXPECT_EQ(history[0].Kind, cleaner::SessionKind::kFree);
  EXPECT_EQ(history[0].FreeOf, week);
  EXPECT_EQ(history[1].FreedBy, freed[0].SessionID);
  EXPECT_FALSE(history[1].Undoable);
  EXPECT_EQ(cleaner.FreeClean(week).error().kind(), ErrorKind::kAlreadyDone);
  EXPECT_EQ(cleaner.UndoClean(week).error().kind(), ErrorKind::kAlreadyDone);

  // 0: right after the clean, and the summary says so.
  config::UserConfig cfg;
  cfg.FreeTrashedAfterDays = 0;
  ASSERT_TRUE(cfgStore.Save(cfg));
  cleaner.SetClock([] { return std::time(nullptr); });
  cleanCache();
  EXPECT_TRUE(cleaner.LastClean().contains("freedBy"));
  EXPECT_EQ(trashEntries(), std::set<std::string>{"mine"});

  // Never: not even in a thousand days; freed when asked, with its drives.
  cfg.FreeTrashedAfterDays.reset();
  ASSERT_TRUE(cfgStore.Save(cfg));
  const std::string kept = cleanCache();
  EXPECT_FALSE(cleaner.LastClean().contains("trashUntil"));
  cleaner.SetClock([&] { return now + 1000 * 86400; });
  EXPECT_TRUE(cleaner.FreeExpired().empty());
  EXPECT_GT(trashEntries().size(), 1u);
  auto now2 = cleaner.FreeClean(kept);
  ASSERT_TRUE(now2) << now2.error().message();
  EXPECT_EQ(now2->Freed.FilesFreed, cleaned.FilesRemoved);
  EXPECT_FALSE(now2->Drives.empty());
  EXPECT_EQ(Json(*now2)["drives"].size(), now2->Drives.size());
  EXPECT_EQ(trashEntries(), std::set<std::string>{"mine"});
  EXPECT_EQ(cleaner.LastClean().value("freedBy", ""), now2->Freed.SessionID);
  EXPECT_EQ(cleaner.FreeClean("20000101-000000").error().message(), "no such clean session: 20000101-000000");
}
#endif

// The page reads a log a page at a time: the entries from an offset, as many
// as asked (no more than kMaxLogPage), and how many there are; damaged lines
// take no place. The whole-log form stays as it was.
TEST_F(ServicesTest, SessionLogPagesThroughTheEntries) {
  const std::string id = "20250101-000000";
  std::string log;
  const int64_t n = CleanerService::kMaxLogPage + 5;
  for (int64_t i = 0; i < n; i++) {
    if (i % 100 == 3) log += "{\"action\":\"trashed\",\"pa\n";
    log += fmt::format("{{\"action\":\"trashed\",\"path\":\"/h/{}\",\"files\":1}}\n", i);
  }
  writeFile(fs::path(logDir_) / (id + ".jsonl"), log);
  config::Store cfgStore(configPath_);
  ScanStore store;
  CleanerService cleaner(store, cfgStore, logDir_);

  auto whole = cleaner.SessionLog(id);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, cleaner::LogEntries(log));

  auto paths = [](const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["path"]);
    return out;
  };
  auto range = [](int64_t from, int64_t to) {
    std::vector<std::string> out;
    for (int64_t i = from; i < to; i++) out.push_back(fmt::format("/h/{}", i));
    return out;
  };
  struct Case {
    int64_t offset, limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, 2, range(0, 2)},
      {2, 3, range(2, 5)},  // past the first damaged line
      {n - 1, 10, range(n - 1, n)},
      {n, 10, {}},
      {n + 50, 1, {}},
      {3, 5000, range(3, 3 + CleanerService::kMaxLogPage)},
  };
  for (const Case& c : cases) {
    auto page = cleaner.SessionLog(id, c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(paths(page->at("entries")), c.want) << c.offset << "+" << c.limit;
    EXPECT_EQ(page->at("total"), n) << c.offset << "+" << c.limit;
    EXPECT_EQ(page->at("offset"), c.offset);
  }
  EXPECT_EQ(cleaner.SessionLog(id, -1, 10).error().message(), "the offset must be 0 or more");
  EXPECT_EQ(cleaner.SessionLog(id, 0, 0).error().message(), "the limit must be 1 or more");
  EXPECT_EQ(cleaner.SessionLog("20000101-000000", 0, 10).error().message(),
            "no such clean session: 20000101-000000");
  EXPECT_EQ(cleaner.SessionLog("../x", 0, 10).error().message(), "not a session id: ../x");
}

TEST_F(ServicesTest, SecondScanIsRefusedWithoutEvent) {
  // A slow rule: many folders, so the first scan is still running.
  for (int i = 0; i < 300; i++) writeFile(home_ / "cache" / std::to_string(i) / "f", "x");
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  RecordingContext ctx;
  scanner.OnStartup(&ctx);

  std::atomic<int> refused{0}, done{0};
  auto run = [&] {
    auto r = scanner.StartScan();
    if (r) done++;
    else if (r.error().message() == "a scan is already running") refused++;
  };
  std::thread a(run), b(run), c(run);
  a.join(), b.join(), c.join();
  EXPECT_GE(done.load(), 1);
  EXPECT_EQ(done + refused, 3);
  int completes = 0;
  for (auto& n : ctx.names()) completes += n == "scan:complete";
  EXPECT_EQ(completes, done.load());  // refusals send nothing

  scanner.CancelScan();  // idle: no effect on the next scan
  EXPECT_FALSE(scanner.StartScan()->Cancelled);
}

TEST_F(ServicesTest, CleanLogFolderTakenByAFile) {
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  writeFile(logDir_, "a file where the log folder belongs");
  CleanerService cleaner(store, cfgStore, logDir_);
  RecordingContext ctx;
  scanner.OnStartup(&ctx);
  cleaner.OnStartup(&ctx);
  cleaner.WaitForStartup();
  ASSERT_TRUE(scanner.StartScan());
  ctx.events.clear();

  auto r = cleaner.StartClean({"cache"});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("could not open the clean log:"));
  ASSERT_EQ(ctx.events.size(), 1u);
  EXPECT_EQ(ctx.events[0].first, "clean:error");
  EXPECT_EQ(ctx.events[0].second, r.error().message());
  EXPECT_TRUE(fs::exists(home_ / "cache/2.bin"));
  EXPECT_TRUE(store.FilesFor({"cache"}).Held);  // the user can retry
}

TEST_F(ServicesTest, StartupPruningHonoursRetention) {
  fs::create_directories(logDir_);
  auto old = fs::path(logDir_) / "20000101-000000.jsonl";
  auto recent = fs::path(logDir_) / "20000102-000000-2.jsonl";
  auto notALog = fs::path(logDir_) / "notes.txt";  // never pruned, however old
  writeFile(old, "{}");
  writeFile(recent, "{}");
  writeFile(notALog, "mine");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(old, now - std::chrono::hours(24 * 40));
  fs::last_write_time(notALog, now - std::chrono::hours(24 * 1000));
  config::Store cfgStore(configPath_);
  ScanStore store;

  struct Case {
    std::string config;  // "" for a folder in place of the file
    bool oldKept;
  } cases[] = {
      {R"({"log_retention_days": 60})", true},
      {R"({"log_retention_days": 9223372036854775807})", true},  // capped, never wraps
      // Settings that cannot be read may hold a long retention: nothing is
      // pruned (the default 30 days would take the old log).
      {"corrupt", true},
      {"", true},
      {R"({"log_retention_days": 30})", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(configPath_);
    if (c.config.empty())
      fs::create_directories(configPath_);
    else
      writeFile(configPath_, c.config);
    CleanerService cleaner(store, cfgStore, logDir_);
    RecordingContext ctx;
    cleaner.OnStartup(&ctx);
    cleaner.WaitForStartup();
    EXPECT_EQ(fs::exists(old), c.oldKept) << c.config;
    EXPECT_TRUE(fs::exists(recent)) << c.config;
    EXPECT_TRUE(fs::exists(notALog)) << c.config;
  }
}

TEST_F(ServicesTest, ScanStopsOnSettingsThatCannotBeRead) {
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  RecordingContext ctx;
  scanner.OnStartup(&ctx);

  config::UserConfig cfg;
  cfg.DisabledRules = {"cache"};
  ASSERT_TRUE(cfgStore.Save(cfg));
  auto ok = scanner.StartScan();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_FALSE(ok->Categories.empty());
  for (const auto& [cat, rules] : ok->Categories)
    for (const auto& r : rules) EXPECT_NE(r.RuleID, "cache");
  store.Clear();

  // A corrupt file, and (unreadable even for root) a folder in its place.
  for (const bool folder : {false, true}) {
    fs::remove_all(configPath_);
    if (folder)
      fs::create_directories(configPath_);
    else
      writeFile(configPath_, R"({"disabled_rules": ["cache"], )");
    ctx.events.clear();
    auto r = scanner.StartScan();
    ASSERT_FALSE(r) << folder;
    EXPECT_THAT(r.error().message(),
                ::testing::StartsWith("the settings file cannot be used, so nothing was scanned: "));
    EXPECT_THAT(ctx.names(), ::testing::ElementsAre("scan:error"));
    EXPECT_FALSE(store.FilesFor({"cache"}).Held) << "nothing stored, so nothing can be cleaned";

    // Asked for explicitly, the defaults apply: nothing is disabled.
    auto d = scanner.StartScan(true);
    ASSERT_TRUE(d) << d.error().message();
    bool cacheFound = false;
    for (const auto& [cat, rules] : d->Categories)
      for (const auto& rule : rules) cacheFound |= rule.RuleID == "cache";
    EXPECT_TRUE(cacheFound);
    store.Clear();
  }

  // A missing file is the normal first run: the defaults, silently.
  fs::remove_all(configPath_);
  ctx.events.clear();
  ASSERT_TRUE(scanner.StartScan());
  EXPECT_EQ(ctx.names().back(), "scan:complete");
}

TEST_F(ServicesTest, WithoutConfigFolderNothingIsCleanedListedOrPruned) {
  // As under cron or a service with no HOME: the log folder must not become
  // "tidyhawk/logs" below the working folder (a folder of the test's own).
  const fs::path work = fs::path(gRoot) / "work";
  const fs::path stray = work / "tidyhawk/logs/2000-01-01_00-00-00.jsonl";
  writeFile(stray, "{}");
  fs::last_write_time(stray, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
#ifdef _WIN32
  const char* vars[] = {"APPDATA"};
  const std::string why = "cannot find the configuration folder: APPDATA is not set";
#else
  const char* vars[] = {"HOME", "XDG_CONFIG_HOME"};
  const std::string why = "cannot find the configuration folder: HOME is not set";
#endif
  std::vector<testsupport::ScopedEnv> unset;
  for (const char* v : vars) unset.emplace_back(v, nullptr);
  const fs::path cwd = fs::current_path();
  fs::current_path(work);
  {
    config::Store cfgStore(configPath_);
    ScanStore store;
    auto cleaner = NewCleanerService(store, cfgStore);
    RecordingContext ctx;
    cleaner->OnStartup(&ctx);
    cleaner->WaitForStartup();
    EXPECT_TRUE(fs::exists(stray)) << "pruned a log folder below the working folder";
    auto r = cleaner->StartClean({"cache"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cannot clean: " + why);
    EXPECT_TRUE(ctx.events.empty());
    auto sessions = cleaner->Sessions();
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error().message(), "cannot list the clean sessions: " + why);
    EXPECT_EQ(cleaner->History().error().message(), "cannot list the clean sessions: " + why);
    EXPECT_EQ(cleaner->SessionLog("20000101-000000").error().message(), "cannot read the clean session: " + why);
  }
  fs::current_path(cwd);
}

const scanner::RuleSummary* summaryOf(const scanner::ScanResult& r, std::string_view id) {
  for (const auto& [_, rules] : r.Categories)
    for (const auto& rule : rules)
      if (rule.RuleID == id) return &rule;
  return nullptr;
}

// Keeping a file, or a folder, from the results: the next scan leaves it out
// and counts it, and a clean of the scan made before keeps it too.
TEST_F(ServicesTest, KeepPathHoldsForTheNextScanAndTheCleanOfAnEarlierOne) {
  makeFiles();  // cache/a/1.bin, cache/2.bin (not offered: directly in the target)
  writeFile(home_ / "cache/a/other.bin", std::string(20, 'x'));
  // A folder whose name reads as glob syntax ("*" and "?" are not allowed in
  // Windows names; the pattern tests cover them).
  const std::string oddName = kWindows ? "b [x]{1},!" : "b [x]{1},*";
  const fs::path odd = home_ / "cache" / oddName;
  writeFile(odd / "f!.bin", std::string(5, 'x'));
  writeFile(odd / "sub/g.bin", std::string(6, 'x'));
  writeFile(home_ / "cache" / (oddName + "2") / "h.bin", std::string(7, 'x'));  // its sibling is not kept
  writeFile(home_ / "cache/c/gone.bin", std::string(8, 'x'));

  config::Store cfgStore(configPath_);
  config::UserConfig before;
  before.DisabledRules = {"logs"};
  before.SkipConfirm = true;
  ASSERT_TRUE(cfgStore.Save(before));
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  CleanerService cleaner(store, cfgStore, logDir_);
  ConfigService cfg(cfgStore);
  RecordingContext ctx;
  scanner.OnStartup(&ctx);
  cleaner.OnStartup(&ctx);
  cleaner.WaitForStartup();

  auto first = scanner.StartScan();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(summaryOf(*first, "cache"), nullptr);
  EXPECT_EQ(summaryOf(*first, "cache")->FileCount, 6);
  EXPECT_EQ(summaryOf(*first, "cache")->Excluded.FileCount, 0);

  auto kept = cfg.KeepPath((home_ / "cache/a/1.bin").string(), false);
  ASSERT_TRUE(kept) << kept.error().message();
  kept = cfg.KeepPath((odd / "f!.bin").string(), true);
  ASSERT_TRUE(kept) << kept.error().message();
  kept = cfg.KeepPath((home_ / "cache/a/1.bin").string(), false);  // already kept: no second entry
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_THAT(kept->Exclusions,
              ::testing::ElementsAre(match::Exclusions::PatternFor((home_ / "cache/a/1.bin").string(), false,
                                                                     platform::NativeStyle()),
                                     match::Exclusions::PatternFor((odd / "f!.bin").string(), true,
                                                                     platform::NativeStyle())));
  EXPECT_THAT(kept->DisabledRules, ::testing::ElementsAre("logs"));  // the other settings stay
  EXPECT_TRUE(kept->SkipConfirm);
  EXPECT_EQ(config::ToJson(*kept), config::ToJson(*cfg.GetConfig()));

  // The clean of the earlier scan, which still offers the kept files.
  auto cleaned = cleaner.StartClean({"cache"});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ(cleaned->FilesRemoved, 3);  // a/other.bin, the sibling's h.bin, c/gone.bin
  EXPECT_TRUE(fs::exists(home_ / "cache/a/1.bin"));
  EXPECT_FALSE(fs::exists(home_ / "cache/a/other.bin"));
  EXPECT_TRUE(fs::exists(odd / "f!.bin"));
  EXPECT_TRUE(fs::exists(odd / "sub/g.bin"));
  EXPECT_FALSE(fs::exists(home_ / "cache" / (oddName + "2") / "h.bin"));
  EXPECT_FALSE(fs::exists(home_ / "cache/c/gone.bin"));

  auto next = scanner.StartScan();
  ASSERT_TRUE(next) << next.error().message();
  const auto* cache = summaryOf(*next, "cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->FileCount, 0);
  EXPECT_EQ(cache->Excluded.FileCount, 3);
  EXPECT_EQ(cache->Excluded.TotalSize, 100 + 5 + 6);
  store.Clear();

  // Refused: not a full path, the top of a drive (itself or as the folder),
  // settings that cannot be read (left as they are).
  const std::string top = platform::NativeStyle() == platform::PathStyle::kWindows ? "C:\\" : "/";
  const struct {
    std::string path;
    bool folder;
    const char* why;
  } refused[] = {
      {"cache/a/1.bin", false, "not a full path"},
      {"", true, "not a full path"},
      {top, false, "the top of a drive"},
      {top + "f", true, "its folder is the top of a drive"},
  };
  for (const auto& r : refused) {
    auto k = cfg.KeepPath(r.path, r.folder);
    ASSERT_FALSE(k) << r.path;
    EXPECT_THAT(k.error().message(), ::testing::HasSubstr(r.why));
  }
  writeFile(configPath_, "{\"exclusions\": [");
  auto broken = cfg.KeepPath((home_ / "cache/c").string(), false);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), ::testing::HasSubstr("the settings file cannot be used"));
  EXPECT_EQ(broken.error().kind(), ErrorKind::kBadSettings) << "the page words it from the kind";
  std::ifstream in(configPath_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"exclusions\": [");
}

TEST_F(ServicesTest, ConfigServicePassesErrorsOn) {
  config::Store store(configPath_);
  ConfigService svc(store);
  auto def = svc.GetConfig();
  ASSERT_TRUE(def);
  EXPECT_EQ(config::ToJson(*def).dump(),
            R"({"disabled_rules":[],"skip_confirm":false,"log_retention_days":30,"max_scan_parallel":0})");
  EXPECT_FALSE(fs::exists(configPath_));
  writeFile(configPath_, "][");
  EXPECT_FALSE(svc.GetConfig());
}

// The schedule through its service: the request checked field by field, the
// settings and the scheduler's entries kept in step, the last scheduled run
// from the logs. The entries go to a fixture (systemd units in the fixture
// home with no manager; on Windows a recorded task list).
TEST_F(ServicesTest, ScheduleServiceKeepsSettingsAndEntriesInStep) {
  config::Store store(configPath_);
  RulesService rs(registry_, detector_, store, platform::OSKey());
  fs::create_directories(home_ / ".browser");
  ScheduleOps ops;
#ifdef _WIN32
  std::map<std::string, std::string> tasks;
  schedule::TaskOps t;
  t.Register = [&](const std::string& n, const std::string& x) -> Status { tasks[n] = x; return Ok(); };
  t.Remove = [&](const std::string& n) -> Status { tasks.erase(n); return Ok(); };
  t.Query = [&](const std::string& n) -> Result<std::optional<std::string>> {
    auto it = tasks.find(n);
    return it == tasks.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  ops.Enable = [t](const schedule::Plan& p) { return schedule::EnableTasks(p, t); };
  ops.Disable = [t] { return schedule::DisableTasks(t); };
  ops.Inspect = [t] { return schedule::InspectTasks(t); };
#else
  schedule::SystemdOps sd;
  sd.UnitDir = (home_ / ".config/systemd/user").string();
  sd.ManagerRunning = [] { return false; };
  ops.Enable = [sd](const schedule::Plan& p) { return schedule::EnableSystemd(p, sd); };
  ops.Disable = [sd] { return schedule::DisableSystemd(sd); };
  ops.Inspect = [sd] { return schedule::InspectSystemd(sd); };
#endif
  ops.Program = [] { return Result<std::string>(kWindows ? "C:\\tidyhawk\\tidyhawk-cli.exe" : "/opt/tidyhawk/tidyhawk-cli"); };
  ScheduleService svc(store, rs, registry_, logDir_, ops);
  const std::time_t now = 1741944615;  // 2025-03-14 09:30:15 UTC
  svc.SetClock([now] { return now; });

  Json st = svc.Status();
  EXPECT_EQ(st["enabled"], false);
  EXPECT_EQ(st["nextRun"], nullptr) << "nothing runs while off";
  EXPECT_EQ(st["entries"], Json::array());
  EXPECT_EQ(st["lastRun"], nullptr);
  // Safe, offered, never a rule that deletes for good.
  EXPECT_EQ(st["defaultRules"], Json({"browser_cache", "cache"}));

  const struct {
    Json request;
    const char* field;
  } bad[] = {
      {{{"every", "hour"}}, "every"},
      {{{"every", 5}}, "every"},
      {{{"freeBelowPercent", 0}}, "freeBelowPercent"},
      {{{"freeBelowPercent", 100}}, "freeBelowPercent"},
      {{{"every", nullptr}, {"freeBelowPercent", nullptr}}, "freeBelowPercent"},
      {{{"every", "day"}, {"rules", {"nope"}}}, "rules"},
      {{{"every", "day"}, {"rules", "cache"}}, "rules"},
      {{{"every", "day"}, {"rules", {"junk"}}}, "rules"},  // deletes for good, no age filter
  };
  for (const auto& b : bad) {
    auto r = svc.Enable(b.request);
    ASSERT_FALSE(r) << b.request.dump();
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(b.field)) << b.request.dump();
  }
  EXPECT_FALSE(fs::exists(configPath_)) << "a refused request changes nothing";

  auto on = svc.Enable({{"every", "week"}, {"freeBelowPercent", 15}, {"rules", {"cache", "logs"}}});
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ((*on)["enabled"], true);
  EXPECT_EQ((*on)["every"], "week");
  EXPECT_EQ((*on)["freeBelowPercent"], 15);
  EXPECT_EQ((*on)["rules"], Json({"cache", "logs"}));
  // When it runs next: the weekly clean and the hourly check, by the clock.
  EXPECT_EQ((*on)["nextRun"], cleaner::FormatLocalTimestamp(schedule::NextStart("week", now)));
  EXPECT_EQ((*on)["nextCheck"], cleaner::FormatLocalTimestamp(schedule::NextStart("hour", now)));
  EXPECT_FALSE((*on)["entries"].empty());
  auto saved = store.Load();
  ASSERT_TRUE(saved.Config.Schedule);
  EXPECT_EQ(saved.Config.Schedule->Every, "week");

  // What a scheduled run takes: a disabled rule is left out, saying why.
  saved.Config.DisabledRules = {"logs"};
  ASSERT_TRUE(store.Save(saved.Config));
  std::vector<std::string> skipped;
  EXPECT_THAT(svc.RulesToClean(store.Load().Config, &skipped), ::testing::ElementsAre("cache"));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_THAT(skipped[0], ::testing::HasSubstr("logs: disabled"));
  // A rule that deletes for good goes only with an age filter that filters
  // something.
  saved.Config.Schedule->Rules = {"junk"};
  for (const auto& [days, taken] : {std::pair<int64_t, bool>{0, false}, {7, true}}) {
    saved.Config.MinAgeDays = {{"junk", days}};
    skipped.clear();
    EXPECT_EQ(svc.RulesToClean(saved.Config, &skipped).size(), taken ? 1u : 0u) << days;
    EXPECT_EQ(skipped.empty(), taken) << days;
  }

  // The last scheduled clean, never an attended one.
  cleaner::Logger logger(logDir_);
  for (bool scheduled : {true, false}) {
    auto s = logger.Start(scheduled);
    ASSERT_TRUE(s);
    (*s)->Removed("/x", 2, 20, "cache");
    cleaner::CleanResult end;
    end.FilesRemoved = 2;
    end.BytesFreed = 20;
    (*s)->End(end);
    ASSERT_TRUE((*s)->Close());
  }
  const Json last = svc.Status()["lastRun"];
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(last["files"], 2);
  EXPECT_EQ(last["bytes"], 20);
  EXPECT_EQ(last["cancelled"], false);
  EXPECT_TRUE(logger.Read(last["sessionId"].get<std::string>())->find("\"scheduled\":true") != std::string::npos);

  auto off = svc.Disable();
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["entries"], Json::array());
  EXPECT_EQ((*off)["nextRun"], nullptr);
  EXPECT_FALSE(store.Load().Config.Schedule);
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(home_ / ".config/systemd")) << "the folders it made went with it";
#endif
}

// The unattended clean: the schedule's rules scanned, previewed and cleaned
// with nobody asked, only when a drive runs low if so asked, and a notice of
// what went. The drives and the notice are the test's.
TEST_F(ServicesTest, ScheduledCleanRunsTheScheduleUnattended) {
  makeFiles();
  config::Store cfgStore(configPath_);
  RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
  scanner::Engine engine;
  ScanStore store;
  ScannerService scanner(engine, rs, store, cfgStore);
  CleanerService cleaner(store, cfgStore, logDir_);
  ScheduleService schedule(cfgStore, rs, registry_, logDir_, ScheduleOps{});
  std::vector<schedule::Drive> low;
  std::vector<notify::CleanNotice> notices;
  ScheduledCleanOps ops;
  ops.DrivesBelow = [&](const std::vector<std::string>&, int64_t) { return low; };
  ops.SendNotice = [&](const notify::CleanNotice& n) -> Status {
    notices.push_back(n);
    return Fail("no notification server");
  };
  ScheduledCleanService svc(cfgStore, schedule, scanner, cleaner, ops);
  std::vector<std::string> steps;
  ScheduledCleanEvents events;
  events.Planned = [&](const ScheduledCleanResult&) { steps.push_back("planned"); };
  events.Previewed = [&](const CleanPreview&) { steps.push_back("previewed"); };
  events.Cleaned = [&](const ScheduledCleanResult&) { steps.push_back("cleaned"); };

  auto none = svc.Run({false}, events);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->Outcome, ScheduledOutcome::kNothingScheduled);

  config::UserConfig cfg;
  cfg.Schedule = config::ScheduleSettings{"day", std::nullopt, {"cache", "junk", "nope"}};
  ASSERT_TRUE(cfgStore.Save(cfg));
  const struct {
    std::optional<int64_t> threshold;
    bool lowDrive;
    ScheduledOutcome outcome;
  } stopped[] = {
      {std::nullopt, false, ScheduledOutcome::kNoThreshold},
      {20, false, ScheduledOutcome::kEnoughSpace},
  };
  for (const auto& c : stopped) {
    cfg.Schedule->FreeBelowPercent = c.threshold;
    ASSERT_TRUE(cfgStore.Save(cfg));
    auto r = svc.Run({true}, events);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Outcome, c.outcome);
    // junk deletes for good without an age filter, nope is no rule here.
    EXPECT_EQ(r->Rules, std::vector<std::string>{"cache"});
    EXPECT_EQ(r->Skipped.size(), 2u);
  }
  EXPECT_TRUE(steps.empty()) << "stopped before the scan";
  EXPECT_TRUE(fs::exists(home_ / "cache/a/1.bin"));

  low = {schedule::Drive{"dev", "/", 5, 100}};
  auto ran = svc.Run({true}, events);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->Outcome, ScheduledOutcome::kCleaned);
  EXPECT_THAT(steps, ::testing::ElementsAre("planned", "previewed", "cleaned"));
  EXPECT_EQ(ran->LowDrives.size(), 1u);
  ASSERT_TRUE(ran->Preview);
  EXPECT_EQ(ran->Preview->Offered, std::vector<std::string>{"cache"});
  ASSERT_TRUE(ran->Clean);
  EXPECT_EQ(ran->Clean->FilesRemoved, 1);
  EXPECT_EQ(ran->LastClean["sessionId"], ran->Clean->SessionID);
  EXPECT_FALSE(fs::exists(home_ / "cache/a/1.bin"));
  EXPECT_TRUE(fs::exists(home_ / "junk/j1"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].SessionID, ran->Clean->SessionID);
  EXPECT_EQ(notices[0].Files, 1);
  ASSERT_TRUE(ran->NoticeError);
  EXPECT_EQ(ran->NoticeError->message(), "no notification server");
  EXPECT_TRUE(cleaner::Logger(logDir_).Read(ran->Clean->SessionID)->find("\"scheduled\":true") != std::string::npos);

  writeFile(configPath_, "][");
  auto bad = svc.Run({false}, events);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::kBadSettings);
}

// Each key of the machine policy holds in the scan, the clean, the
// settings and the schedule; a damaged policy stops every clean.
TEST_F(ServicesTest, MachinePolicyHoldsInScanCleanAndSchedule) {
  const std::string policyFile = (fs::path(gRoot) / "policy/etc/tidyhawk/policy.json").string();
  const std::string keep = (home_ / "cache/a/1.bin").string();
  struct World {
    config::Store& cfg;
    ConfigService& settings;
    ScannerService& scanner;
    CleanerService& cleaner;
    ScheduleService& schedule;
    ScheduledCleanService& scheduled;
  };
  auto ruleOf = [](const scanner::ScanResult& r, std::string_view id) -> const scanner::RuleSummary* {
    for (const auto& [cat, rules] : r.Categories)
      for (const auto& s : rules)
        if (s.RuleID == id) return &s;
    return nullptr;
  };
  auto refused = [&](const auto& result, const std::string& has) {
    ASSERT_FALSE(result.has_value()) << has;
    EXPECT_EQ(result.error().kind(), ErrorKind::kPermission) << result.error().message();
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr(has));
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr(policyFile));
  };
  const struct {
    const char* name;
    std::string policy;
    std::function<void(World&)> check;
  } cases[] = {
      {"disabled rule: shown held back, never cleaned",
       R"({"disabled_rules": ["logs"]})",
       [&](World& w) {
         auto scan = w.scanner.StartScan();
         ASSERT_TRUE(scan) << scan.error().message();
         const auto* logs = ruleOf(*scan, "logs");
         ASSERT_TRUE(logs && logs->Guard);
         EXPECT_EQ(logs->Guard->App, kPolicyGuard);
         EXPECT_EQ(scan->TotalFiles, 3);  // cache 1, junk 2; logs left out
         refused(w.scanner.CheckClean({"logs"}, false), "rule logs is switched off by your administrator");
         refused(w.cleaner.StartClean({"logs"}), "rule logs is switched off");
         EXPECT_TRUE(fs::exists(home_ / "logs/app.log"));
       }},
      {"exclusion: kept and not removable",
       Json{{"exclusions", {keep}}}.dump(),
       [&](World& w) {
         auto scan = w.scanner.StartScan();
         ASSERT_TRUE(scan) << scan.error().message();
         EXPECT_EQ(ruleOf(*scan, "cache")->FileCount, 0);
         refused(w.settings.RemoveExclusions({keep}), "cannot remove " + keep);
       }},
      {"ages: for every rule, and no lower one saved",
       R"({"min_age_days": {"*": 5}})",
       [&](World& w) {
         auto scan = w.scanner.StartScan();
         ASSERT_TRUE(scan) << scan.error().message();
         EXPECT_EQ(scan->TotalFiles, 0) << "every file is new";
         EXPECT_EQ(ruleOf(*scan, "cache")->MinAgeDays, 5);
         refused(w.settings.SetSetting({"min_age_days", "cache=1"}), "min_age_days: rule cache");
         EXPECT_TRUE(w.settings.SetSetting({"min_age_days", "cache=9"}));
       }},
      {"no deletion for good",
       R"({"allow_delete_for_good": false})",
       [&](World& w) {
         auto scan = w.scanner.StartScan();
         ASSERT_TRUE(scan) << scan.error().message();
         EXPECT_EQ(ruleOf(*scan, "junk"), nullptr) << "deletes for good by nature";
         CleanOptions forGood;
         forGood.DeleteForGood = {"cache"};
         refused(w.cleaner.StartClean({"cache"}, forGood), "deleting for good is turned off");
         refused(w.cleaner.FreeClean("any"), "deleting for good is turned off");
         EXPECT_TRUE(fs::exists(keep));
       }},
      {"schedule: runs without the user's, cannot be turned off",
       R"({"schedule": {"every": "week", "rules": ["cache"]}})",
       [&](World& w) {
         EXPECT_EQ(w.schedule.State().LockedBy, policyFile);
         auto ran = w.scheduled.Run({false});
         ASSERT_TRUE(ran) << ran.error().message();
         EXPECT_EQ(ran->Outcome, ScheduledOutcome::kCleaned);
         EXPECT_FALSE(fs::exists(keep));
         refused(w.schedule.DisableSchedule(), "the schedule is set by your administrator");
       }},
      {"self update off",
       R"({"self_update": false})",
       [&](World& w) {
         auto why = SelfUpdateTurnedOff(w.cfg);
         ASSERT_TRUE(why);
         EXPECT_THAT(*why, ::testing::HasSubstr(policyFile));
       }},
      {"damaged policy: the scan shows, nothing is cleaned",
       R"({"disabled_rules": ["logs"],)",
       [&](World& w) {
         auto scan = w.scanner.StartScan();
         ASSERT_TRUE(scan) << scan.error().message();
         ASSERT_FALSE(scan->Warnings.empty());
         EXPECT_THAT(scan->Warnings.back(), ::testing::HasSubstr("policy file " + policyFile));
         refused(w.scanner.CheckClean({"cache"}, true), "nothing can be cleaned until your administrator fixes");
         refused(w.cleaner.StartClean({"cache"}), "nothing can be cleaned");
         config::UserConfig cfg;
         cfg.Schedule = config::ScheduleSettings{"day", std::nullopt, {"cache"}};
         ASSERT_TRUE(w.cfg.Save(cfg));
         refused(w.scheduled.Run({false}), "nothing can be cleaned");
         EXPECT_TRUE(fs::exists(keep));
       }},
  };
  const config::KnownRule known = [](std::string_view id) { return id == "cache" || id == "logs" || id == "junk"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    makeFiles();
    writeFile(policyFile, c.policy);
    config::Store cfgStore(configPath_, config::PolicySource{{policyFile}, false, known});
    RulesService rs(registry_, detector_, cfgStore, platform::OSKey());
    scanner::Engine engine;
    ScanStore store;
    ScannerService scanner(engine, rs, store, cfgStore);
    CleanerService cleaner(store, cfgStore, logDir_);
    ConfigService settings(cfgStore);
    ScheduleService schedule(cfgStore, rs, registry_, logDir_, ScheduleOps{});
    ScheduledCleanOps ops;
    ops.SendNotice = [](const notify::CleanNotice&) { return Ok(); };
    ScheduledCleanService scheduled(cfgStore, schedule, scanner, cleaner, ops);
    World w{cfgStore, settings, scanner, cleaner, schedule, scheduled};
    c.check(w);
  }
}

}  // namespace
}  // namespace tidyhawk::services

int main(int argc, char** argv) {
  namespace ts = tidyhawk::testsupport;
  // The fixture folder must exist before any GLib call: GLib reads the XDG
  // variables once.
  ts::TempDir root("services-test");
  const std::string tmpl = root.str();
  tidyhawk::services::gRoot = tmpl;
  std::string home = tmpl + "/home";
  ts::SetEnv("HOME", home);
#ifdef _WIN32
  // "~" is USERPROFILE there; the Recycle Bin follows the Linux XDG_DATA_HOME
  // that the test runner gives every run.
  ts::SetEnv("USERPROFILE", home);
#else
  ts::SetEnv("XDG_DATA_HOME", tmpl + "/data");
#endif
  ts::SetEnv("XDG_CONFIG_HOME", home + "/.config");
  ts::SetEnv("XDG_CACHE_HOME", tmpl + "/cache");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
