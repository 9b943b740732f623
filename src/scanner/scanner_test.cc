#include "scanner/scanner.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("th-scan") {}
};

// The running system's rule-target key.
const std::string kOS = platform::OSKey();

rules::Target at(std::string path, std::string pattern = "") {
  rules::Target t;
  t.Path = std::move(path);
  t.Pattern = std::move(pattern);
  return t;
}

rules::Rule rule(std::string id, std::vector<rules::Target> targets, bool permanent = false) {
  rules::Rule r;
  r.ID = id;
  r.Name = "Name of " + id;
  r.Description = "about " + id;
  r.Risk = "safe";
  r.Targets[kOS] = std::move(targets);
  r.Permanent = permanent;
  return r;
}

struct Recorder {
  std::mutex mu;
  std::vector<ScanProgress> reports;
  ScanProgressCallback callback() {
    return [this](const ScanProgress& p) {
      std::lock_guard lock(mu);
      reports.push_back(p);
    };
  }
};

const RuleSummary* summary(const ScanResult& r, const std::string& category, const std::string& id) {
  auto it = r.Categories.find(category);
  if (it == r.Categories.end()) return nullptr;
  for (const auto& s : it->second)
    if (s.RuleID == id) return &s;
  return nullptr;
}

TEST(Engine, DoubleClaimsCountForTheRuleThatSortsFirst) {
  TempDir tmp;
  tmp.file("shared/a", 10);
  tmp.file("shared/b", 20);
  tmp.file("own/c", 5);
  std::vector<rules::Rule> rules = {
      rule("sys", {at(tmp.sub(""), "**/*")}),         // system: loses every shared file
      rule("dev_b", {at(tmp.sub("shared"))}),          // development, larger id: loses to dev_a
      rule("dev_a", {at(tmp.sub("shared"), "a")}),
      rule("browse", {at(tmp.sub("shared"), "b")}),   // "browsers" sorts before "development"
  };
  std::map<std::string, std::string> cats = {
      {"sys", "system"}, {"dev_a", "development"}, {"dev_b", "development"}, {"browse", "browsers"}};
  Recorder rec;
  auto scan = Engine().Scan(Context::Background(), rules, cats, kOS, rec.callback());
  ASSERT_TRUE(scan) << scan.error().message();
  const ScanResult& r = *scan->Summary;
  EXPECT_EQ(r.TotalFiles, 3);
  EXPECT_EQ(r.TotalSize, 35);
  ASSERT_TRUE(summary(r, "browsers", "browse"));
  EXPECT_EQ(summary(r, "browsers", "browse")->FileCount, 1);
  EXPECT_EQ(summary(r, "development", "dev_a")->FileCount, 1);
  EXPECT_EQ(summary(r, "development", "dev_b")->FileCount, 0);
  EXPECT_EQ(summary(r, "system", "sys")->FileCount, 1);
  EXPECT_EQ(scan->Files.at("sys").Files.at(0).Path, tmp.sub("own/c"));
  EXPECT_TRUE(scan->Files.at("dev_b").Files.empty());
  // Within a category the summaries stand in rule id order.
  EXPECT_EQ(r.Categories.at("development")[0].RuleID, "dev_a");

  // Running counts see the shared files once per rule; the final one once.
  ASSERT_GE(rec.reports.size(), 3u);
  const ScanProgress& last = rec.reports.back();
  EXPECT_EQ(last.FilesFound, 3);
  EXPECT_EQ(last.RulesDone, 4);
  EXPECT_EQ(last.Percent, 100);
  EXPECT_EQ(last.CurrentRule, "");
  const ScanProgress& lastTask = rec.reports[rec.reports.size() - 2];
  EXPECT_EQ(lastTask.RulesDone, 4);
  EXPECT_EQ(lastTask.FilesFound, 3 + 2 + 1 + 1);
  EXPECT_FALSE(lastTask.CurrentRule.empty());
}

TEST(Engine, SummariesFilesAndOther) {
  TempDir tmp;
  for (int i = 1; i <= 7; ++i) tmp.file("seven/f" + std::to_string(i), static_cast<size_t>(i * 100));
  fs::create_directories(tmp.sub("nothing"));
  std::vector<rules::Rule> rules = {
      rule("seven", {at(tmp.sub("missing")), at(tmp.sub("seven"))}, true),
      rule("empty", {at(tmp.sub("nothing"))}),
      rule("elsewhere", {}),  // no target for this system: not scanned at all
  };
  rules[2].Targets.clear();
  rules[2].Targets[kOS == "windows" ? "linux" : "windows"] = {at("C:\\x")};  // another system's
  Recorder rec;
  auto scan = Engine().Scan(Context::Background(), rules, {{"empty", "tools"}}, kOS, rec.callback());
  ASSERT_TRUE(scan);
  const ScanResult& r = *scan->Summary;
  EXPECT_FALSE(r.Cancelled);
  EXPECT_GE(r.Duration, 0);

  const RuleSummary* seven = summary(r, "other", "seven");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->Category, "other");
  EXPECT_EQ(seven->FileCount, 7);
  EXPECT_EQ(seven->TotalSize, 2800);
  ASSERT_EQ(seven->SampleFiles.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seven->SampleFiles[i].Size, (7 - i) * 100);
  // Every target of this system, the missing folder too, in target order.
  EXPECT_EQ(seven->Targets, (std::vector<std::string>{tmp.sub("missing"), tmp.sub("seven")}));
  const RuleFiles& files = scan->Files.at("seven");
  EXPECT_TRUE(files.Permanent);
  EXPECT_EQ(files.Roots, (std::vector<std::string>{tmp.sub("missing"), tmp.sub("seven")}));
  ASSERT_EQ(files.Files.size(), 7u);
  EXPECT_EQ(files.Files.back().Size, 100);

  const RuleSummary* empty = summary(r, "tools", "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FileCount, 0);
  EXPECT_EQ(DumpJson(Json(*empty)["sampleFiles"]), "[]");
  EXPECT_FALSE(scan->Files.contains("elsewhere"));
  ASSERT_FALSE(rec.reports.empty());
  EXPECT_EQ(rec.reports.front().RulesTotal, 2);
  EXPECT_EQ(rec.reports.front().RulesDone, 0);
}

TEST(Engine, NoRules) {
  Recorder rec;
  auto scan = Engine().Scan(Context::Background(), {}, {}, kOS, rec.callback());
  ASSERT_TRUE(scan);
  EXPECT_EQ(DumpJson(Json(*scan->Summary)["categories"]), "{}");
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[0].RulesTotal, 0);
  EXPECT_EQ(rec.reports[0].Percent, 0);
  EXPECT_EQ(rec.reports[1].RulesDone, 0);
  EXPECT_EQ(rec.reports[1].Percent, 100);
  // No callback at all is fine too.
  EXPECT_TRUE(Engine().Scan(Context::Background(), {}, {}, kOS, nullptr));
}

TEST(Engine, ExpandsTargetPaths) {
  TempDir tmp;
  tmp.file("home/.cache/x/f", 3);
  // "~/" is the home folder: HOME, or USERPROFILE on Windows.
  const bool windows = platform::NativeStyle() == platform::PathStyle::kWindows;
  const char* home = windows ? "USERPROFILE" : "HOME";
  std::optional<testsupport::ScopedEnv> env(std::in_place, home, tmp.sub("home"));
  auto scan = Engine().Scan(Context::Background(), {rule("c", {at("~/.cache", "**/*")})}, {}, kOS, nullptr);
  env.reset();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->Files.at("c").Roots.at(0), tmp.sub("home/.cache"));
  EXPECT_EQ(scan->Files.at("c").Files.at(0).Path, tmp.sub("home/.cache/x/f"));
  // The page is told the folder as the rule writes it, not as expanded.
  EXPECT_EQ(summary(*scan->Summary, "other", "c")->Targets, std::vector<std::string>{"~/.cache"});
}

TEST(Engine, TargetsThatCannotBeExpandedAreLeftOut) {
  // Run from a folder of the test's own that holds what a literal "~/.cache"
  // or a relative home would reach: nothing there may be scanned.
  TempDir tmp;
  tmp.file("work/~/.cache/x/f", 3);
  tmp.file("work/rel/.cache/y/g", 4);
  tmp.file("abs/z", 5);
  const bool windows = platform::NativeStyle() == platform::PathStyle::kWindows;
  const char* home = windows ? "USERPROFILE" : "HOME";
  // The cases below change the variable; it gets its value back at the end.
  const testsupport::ScopedEnv restore(home, testsupport::GetEnv(home));
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.sub("work"));
  const struct {
    const char* value;  // nullptr: unset
    std::string why;
  } cases[] = {
      {nullptr, fmt::format("{} is not set", home)},
      // Windows keeps no empty variables: setting one to "" unsets it.
      {"", windows ? fmt::format("{} is not set", home) : fmt::format("{} is empty", home)},
      {"rel", fmt::format("{} is not an absolute path (\"rel\")", home)},
  };
  for (const auto& c : cases) {
    testsupport::SetEnv(home, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    std::vector<rules::Rule> rules = {
        rule("c", {at("~/.cache", "**/*"), at(tmp.sub("abs"))}),
        rule("everything", {at("~/")}),  // would lend its walk to the others
        rule("v", {at("%TIDYHAWK_SURELY_UNSET%/x")}),
    };
    auto scan = Engine().Scan(Context::Background(), rules, {}, kOS, nullptr);
    ASSERT_TRUE(scan) << scan.error().message();
    const RuleFiles& files = scan->Files.at("c");
    EXPECT_EQ(files.Roots, std::vector<std::string>{tmp.sub("abs")}) << c.why;
    // Without a home there is no home trash: the file may be one the trash
    // cannot take, but it is removable all the same.
    const FileList& found = files.Files.empty() ? files.NoTrash : files.Files;
    ASSERT_EQ(files.Files.size() + files.NoTrash.size(), 1u) << c.why;
    EXPECT_EQ(found.at(0).Path, tmp.sub("abs/z"));
    EXPECT_TRUE(scan->Files.at("everything").Roots.empty());
    EXPECT_EQ(scan->Files.at("everything").Files.size(), 0u);
    EXPECT_TRUE(scan->Files.at("v").Roots.empty());
    EXPECT_EQ(scan->Summary->TotalFiles, 1);
    EXPECT_EQ(scan->Summary->Warnings,
              (std::vector<std::string>{
                  "skipped a folder of rule \"c\": cannot expand \"~/.cache\": " + c.why,
                  "skipped a folder of rule \"everything\": cannot expand \"~/\": " + c.why,
                  "skipped a folder of rule \"v\": cannot expand \"%TIDYHAWK_SURELY_UNSET%/x\": "
                  "TIDYHAWK_SURELY_UNSET is not set",
              }));
    EXPECT_EQ(Json(*scan->Summary)["warnings"].size(), 3u);
  }
  fs::current_path(cwd);
}

// Delegates to the real walker after running a hook, to cancel at a chosen
// moment of the scan.
class HookedWalker : public Walker {
 public:
  std::function<void(const std::string& root)> before;
  Result<FileList> Walk(const Context::Ptr& ctx, const std::string& root,
                        const rules::Target& target) const override {
    if (before) before(root);
    return Walker::Walk(ctx, root, target);
  }
};

TEST(Engine, CancelBeforeTasksStart) {
  TempDir tmp;
  tmp.file("d/f", 1);
  auto ctx = Context::Background();
  std::vector<rules::Rule> rules = {rule("a", {at(tmp.sub("d"))}), rule("b", {at(tmp.sub("d"))})};
  int calls = 0;
  auto scan = Engine().Scan(ctx, rules, {}, kOS, [&](const ScanProgress& p) {
    if (++calls == 1) ctx->Cancel();  // the first report comes before any task
    else EXPECT_EQ(p.RulesDone, 2);
  });
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->Summary->Cancelled);
  EXPECT_TRUE(scan->Summary->Categories.empty());
  EXPECT_TRUE(scan->Files.empty());
  EXPECT_EQ(calls, 2);
}

TEST(Engine, CancelWhileTasksWaitForASlot) {
  TempDir tmp;
  tmp.file("d/f", 1);
  auto ctx = Context::Background();
  auto walker = std::make_shared<HookedWalker>();
  walker->before = [&](const std::string&) { ctx->Cancel(); };
  std::vector<rules::Rule> rules = {rule("a", {at(tmp.sub("d"))}), rule("b", {at(tmp.sub("d"))}),
                                    rule("c", {at(tmp.sub("d"))})};
  Engine engine(walker);
  engine.WithParallelism(1);
  auto scan = engine.Scan(ctx, rules, {}, kOS, nullptr);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->Summary->Cancelled);
  // Only the task that was running records itself; its walk gave nothing.
  ASSERT_EQ(scan->Files.size(), 1u);
  EXPECT_TRUE(scan->Files.begin()->second.Files.empty());
}

TEST(Engine, CancelWhileEveryTaskRuns) {
  TempDir tmp;
  tmp.file("one/f", 7);
  tmp.file("two/g", 9);
  auto ctx = Context::Background();
  constexpr int kRules = 3;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  auto walker = std::make_shared<HookedWalker>();
  // Each rule walks "one" (completes), then "two": the cancel comes once all
  // rules are at their second target.
  walker->before = [&](const std::string& root) {
    if (root != tmp.sub("two")) return;
    std::unique_lock lock(mu);
    if (++started == kRules) {
      ctx->Cancel();
      cv.notify_all();
    }
    cv.wait_for(lock, 10s, [&] { return started >= kRules; });
  };
  std::vector<rules::Rule> rules;
  for (int i = 0; i < kRules; ++i) rules.push_back(rule("r" + std::to_string(i), {at(tmp.sub("one")), at(tmp.sub("two"))}));
  Engine engine(walker);
  engine.WithParallelism(kRules);
  Recorder rec;
  auto scan = engine.Scan(ctx, rules, {}, kOS, rec.callback());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->Summary->Cancelled);
  ASSERT_EQ(scan->Files.size(), static_cast<size_t>(kRules));
  // The first target of each rule finished; the file counts for one rule only.
  EXPECT_EQ(scan->Summary->TotalFiles, 1);
  EXPECT_EQ(scan->Files.at("r0").Files.size(), 1u);
  EXPECT_EQ(scan->Files.at("r0").Roots.size(), 2u);
  EXPECT_EQ(scan->Summary->Categories.at("other").size(), static_cast<size_t>(kRules));
  EXPECT_EQ(rec.reports.back().Percent, 100);
  EXPECT_EQ(rec.reports.back().RulesDone, kRules);
}

TEST(Engine, Concurrency) {
  struct {
    int maxParallel, processors, want;
  } cases[] = {{0, 1, 4}, {0, 2, 4}, {0, 8, 16}, {3, 8, 3}, {3, 1, 3}, {-1, 8, 16}, {100, 2, 100}};
  for (const auto& c : cases) EXPECT_EQ(Engine::ConcurrencyFor(c.maxParallel, c.processors), c.want);
  Engine e;
  EXPECT_EQ(e.WithParallelism(3).Concurrency(), 3);
}

TEST(ProgressEmitter, Throttle) {
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<int64_t> seen;
  ProgressEmitter em([&](const ScanProgress& p) { seen.push_back(p.RulesDone); }, 20, [&] { return t; });
  auto report = [&](int64_t done) {
    ScanProgress p;
    p.RulesDone = done;
    p.RulesTotal = 20;
    em.report(p);
  };
  // Twenty tasks within 100 ms: the first to arrive and the last one pass.
  em.deliver(ScanProgress{});  // the first report: not throttled, no timestamp
  for (int64_t d : {3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
    report(d);
    t += 1ms;
  }
  em.deliver(ScanProgress{});
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 3, 20, 0}));

  // After 100 ms the next report passes, even with a smaller count.
  seen.clear();
  ProgressEmitter em2([&](const ScanProgress& p) { seen.push_back(p.RulesDone); }, 5, [&] { return t; });
  auto report2 = [&](int64_t done) {
    ScanProgress p;
    p.RulesDone = done;
    em2.report(p);
  };
  report2(3);
  t += 99ms;
  report2(4);
  t += 1ms;
  report2(2);
  t += 50ms;
  report2(5);
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 2, 5}));

  ProgressEmitter none(nullptr, 1);
  none.report(ScanProgress{});
  none.deliver(ScanProgress{});
}

TEST(Engine, ManyQuickRulesAreThrottled) {
  std::vector<rules::Rule> rules;
  for (int i = 0; i < 20; ++i) rules.push_back(rule("r" + std::to_string(i), {at("/nonexistent-th-scan/x")}));
  Recorder rec;
  auto scan = Engine().Scan(Context::Background(), rules, {}, kOS, rec.callback());
  ASSERT_TRUE(scan);
  ASSERT_GE(rec.reports.size(), 4u);
  EXPECT_EQ(rec.reports.front().RulesDone, 0);
  EXPECT_GT(rec.reports[1].RulesDone, 0);
  // The report that completes the total always goes through.
  bool sawLastTask = false;
  for (size_t i = 1; i + 1 < rec.reports.size(); ++i) {
    EXPECT_FALSE(rec.reports[i].CurrentRule.empty());
    sawLastTask |= rec.reports[i].RulesDone == 20;
  }
  EXPECT_TRUE(sawLastTask);
  EXPECT_TRUE(rec.reports.back().CurrentRule.empty());
  // Every rule still has its line, with nothing found.
  EXPECT_EQ(scan->Summary->Categories.at("other").size(), 20u);
}

TEST(Records, JsonForms) {
  ScanResult r;
  RuleSummary s;
  s.RuleID = "id";
  s.RuleName = "Name";
  s.Description = "d";
  s.Risk = "safe";
  s.Category = "zeta";
  s.FileCount = 1;
  s.TotalSize = 5;
  s.SampleFiles = {{"/p", 5}};
  s.Targets = {"~/.cache/p"};
  r.Categories["zeta"] = {s};
  r.Categories["alpha"] = {};
  r.TotalSize = 5;
  r.TotalFiles = 1;
  r.Duration = 1.5;
  EXPECT_EQ(DumpJson(Json(r)),
            R"({"categories":{"alpha":[],"zeta":[{"ruleId":"id","ruleName":"Name","description":"d","risk":"safe",)"
            R"("category":"zeta","fileCount":1,"totalSize":5,"sampleFiles":[{"path":"/p","size":5}],)"
            R"("noTrash":[],"kept":[],"drives":[],"excluded":{"fileCount":0,"totalSize":0},"targets":["~/.cache/p"]}]},)"
            R"("totalSize":5,"totalFiles":1,"duration":1.5,"cancelled":false,"warnings":[],"drives":[]})");
  EXPECT_EQ(Json(r).get<ScanResult>().Categories.at("zeta")[0].Targets, s.Targets);
  r.Warnings = {"skipped a folder"};
  EXPECT_EQ(Json(r).get<ScanResult>().Warnings, r.Warnings);
  EXPECT_EQ(Json(r).get<ScanResult>().Categories.at("zeta")[0].SampleFiles[0].Path, "/p");

  // What a clean can do with the files, per rule and per drive.
  s.NoTrash = {{"systemMount", "/tmp", 2, 30}};
  s.Kept = {{"sticky", "/tmp/x", 1, 7, {"/tmp/x/theirs"}}};
  s.Drives = {{"/tmp", 30, 0, 30}};
  r.Categories["zeta"] = {s};
  r.Drives = {{"/tmp", 100, 400}};
  const Json j(r);
  EXPECT_EQ(DumpJson(j["categories"]["zeta"][0]["noTrash"]),
            R"([{"reason":"systemMount","where":"/tmp","fileCount":2,"totalSize":30}])");
  EXPECT_EQ(DumpJson(j["categories"]["zeta"][0]["kept"]),
            R"([{"reason":"sticky","where":"/tmp/x","fileCount":1,"totalSize":7,"paths":["/tmp/x/theirs"]}])");
  EXPECT_EQ(DumpJson(j["categories"]["zeta"][0]["drives"]),
            R"([{"drive":"/tmp","totalSize":30,"forGoodSize":0,"noTrashSize":30}])");
  EXPECT_EQ(DumpJson(j["drives"]), R"([{"drive":"/tmp","freeBytes":100,"totalBytes":400}])");
  EXPECT_EQ(Json(j.get<ScanResult>()), j);
  // Results written before these keys still read.
  Json old = j;
  old.erase("drives");
  for (const char* key : {"noTrash", "kept", "drives"}) old["categories"]["zeta"][0].erase(key);
  const ScanResult back = old.get<ScanResult>();
  EXPECT_TRUE(back.Drives.empty());
  EXPECT_TRUE(back.Categories.at("zeta")[0].Kept.empty());
  EXPECT_FALSE(back.Categories.at("zeta")[0].Guard.has_value());

  // A rule held back because its application runs: "guard" only then.
  EXPECT_FALSE(j["categories"]["zeta"][0].contains("guard"));
  s.Guard = RuleGuard{"firefox", "Firefox", "Firefox is running: close it to clean this"};
  r.Categories["zeta"] = {s};
  const Json guarded(r);
  EXPECT_EQ(DumpJson(guarded["categories"]["zeta"][0]["guard"]),
            R"({"app":"firefox","name":"Firefox","message":"Firefox is running: close it to clean this"})");
  const ScanResult guardedBack = guarded.get<ScanResult>();
  ASSERT_TRUE(guardedBack.Categories.at("zeta")[0].Guard.has_value());
  EXPECT_EQ(guardedBack.Categories.at("zeta")[0].Guard->Name, "Firefox");
  EXPECT_EQ(Json(guardedBack), guarded);

  ScanProgress p{"Chrome Cache", 4, 1, 10, 2048, 25};
  EXPECT_EQ(DumpJson(Json(p)),
            R"({"currentRule":"Chrome Cache","rulesTotal":4,"rulesDone":1,"filesFound":10,"bytesFound":2048,"percent":25.0})");
  // File names need not be UTF-8; the JSON stays valid.
  EXPECT_EQ(DumpJson(Json(FileMatch{"/a\xff", 1})), "{\"path\":\"/a\xef\xbf\xbd\",\"size\":1}");
}

}  // namespace
}  // namespace tidyhawk::scanner
