/*
 * Checks how rule files are loaded from a tree of files and how the registry answers queries over
 * the loaded list. The disk tests write small JSON files into a temporary tree, wrap its root in a
 * DiskTree and load the folder "data" from it, so paths in errors read like "data/core/b.json".
 * Some call LoadFromFS directly to see order, derived categories and errors; others go through
 * Registry to see filtering, what a failed load leaves behind, and reads that run beside loads.
 */
#include "rules/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace tidyhawk::rules {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A folder of our own in the build folder, removed afterwards.
class TempTree {
 public:
  // Makes the parent folders first, so a test can name a nested path straight away. Binary mode
  // keeps the bytes as given, without newline translation. It is const because only the disk
  // changes, which lets the failure setups take a const tree.
  void Write(const std::string& rel, std::string_view text) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  testsupport::TempDir dir_{"th_rules"};
  // Must stay below dir_: members are initialised in declaration order, and this one reads the
  // path of the finished folder.
  fs::path root_ = dir_.path();
};

// Builds a file with one rule that has one linux target. Doubled braces come out as single ones,
// and each "{}" takes an argument. Nothing is escaped, so arguments must not contain quotes or
// backslashes. Note that the category is the first parameter but the second value in the text.
std::string ruleFile(std::string_view category, std::string_view type = "core",
                     std::string_view ruleId = "r") {
  return fmt::format(R"({{"schema_version": "1.0", "type": "{}", "category": "{}",
      "rules": [{{"id": "{}", "risk": "safe", "targets": {{"linux": [{{"path": "/x", "pattern": "**"}}]}}}}]}})",
                     type, category, ruleId);
}

// Flattens in file order, then rule order, so one ElementsAre checks both orders and that nothing
// is missing or extra.
std::vector<std::string> ruleIds(const std::vector<RuleFile>& files) {
  std::vector<std::string> ids;
  for (const RuleFile& f : files)
    for (const Rule& r : f.Rules) ids.push_back(r.ID);
  return ids;
}

TEST(CategoryFromPath, UsesTheHoldingFolder) {
  struct Case {
    const char* path;
    const char* category;
  };
  // Only the folder directly around the file counts: "data/apps/sub/x.json" gives "sub", not
  // "applications". The names "apps" and "core" are translated, others are used as they are, and a
  // bare file name gives ".".
  const Case cases[] = {
      {"data/apps/x.json", "applications"}, {"data/core/x.json", "system"},
      {"data/tools/x.json", "tools"},       {"data/x.json", "data"},
      {"data/apps/sub/x.json", "sub"},      {"x.json", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CategoryFromPath(c.path), c.category) << c.path;
}

TEST(LoadFromFS, WalksDepthFirstInNameOrderAndDerivesCategories) {
  TempTree t;
  // Written out of name order, so that the expected order cannot simply follow creation order.
  t.Write("data/tools/c.json", ruleFile("", "core", "tools_c"));
  t.Write("data/d.json", ruleFile("", "core", "top_d"));
  t.Write("data/core/b.json", ruleFile("", "core", "core_b"));
  t.Write("data/apps/e.json", ruleFile("browsers", "app", "apps_e"));
  t.Write("data/apps/a.json", ruleFile("", "app", "apps_a"));
  // Skipped: other endings, upper-case ".JSON", and nothing outside the root.
  t.Write("data/apps/notes.txt", "not json");
  // The skipped files hold text that does not parse, so reading one by mistake would fail the
  // whole load.
  t.Write("data/apps/LOUD.JSON", "not json either");
  t.Write("data/apps/a.json.bak", "{");
  t.Write("other/z.json", "{");
  // A folder whose name ends in ".json" is walked, not read.
  t.Write("data/sub.json/inner.json", ruleFile("", "core", "inner"));

  auto files = LoadFromFS(DiskTree(t.root()), "data");
  ASSERT_TRUE(files) << files.error().message();
  // Files and folders of one level are sorted together: apps, core, d.json, sub.json, tools. That
  // puts top_d between the contents of two folders.
  EXPECT_THAT(ruleIds(*files), ElementsAre("apps_a", "apps_e", "core_b", "top_d", "inner", "tools_c"));
  std::vector<std::string> cats;
  for (const RuleFile& f : *files) cats.push_back(f.Category);
  // e.json states "browsers" and keeps it although it lies in apps; the other files leave the
  // category empty and get it from their folder.
  EXPECT_THAT(cats, ElementsAre("applications", "browsers", "system", "data", "sub.json", "tools"));
}

// One way to break a load: setup adds the broken entry to a tree that already holds a good file.
struct LoadFailure {
  const char* name;
  std::function<void(const TempTree&)> setup;
  const char* context;  // our part of the message, before the cause's text
  const char* cause;    // part of the cause's text
  ErrorKind kind;
};

void checkLoadFailures(const std::vector<LoadFailure>& cases) {
  for (const LoadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    // A valid file that sorts first in apps, so each case also shows that one bad entry fails the
    // load as a whole.
    t.Write("data/apps/a_good.json", ruleFile("browsers"));
    c.setup(t);
    auto files = LoadFromFS(DiskTree(t.root()), "data");
    ASSERT_FALSE(files);
    const Error& err = files.error();
    ASSERT_NE(err.cause(), nullptr);  // the cause stays attached
    // The full text is context, ": " and the cause, as in "parsing data/apps/bad.json: " followed
    // by the parser's message. The context must match exactly, the cause only in part.
    EXPECT_EQ(err.message(), std::string(c.context) + ": " + err.cause()->message());
    EXPECT_THAT(err.cause()->message(), HasSubstr(c.cause));
    EXPECT_EQ(err.kind(), c.kind);
  }
}

TEST(LoadFromFS, FailuresNameTheFile) {
  checkLoadFailures({
      {"rules is a string",
       [](const TempTree& t) { t.Write("data/apps/bad.json", R"({"rules": "none"})"); },
       "parsing data/apps/bad.json", "rules: expected array, got string", ErrorKind::kOther},
      {"not json",
       [](const TempTree& t) { t.Write("data/core/bad.json", "{\"rules\": ["); },
       "parsing data/core/bad.json", "unexpected end of input", ErrorKind::kOther},
  });
}

TEST(LoadFromFS, LinkFailuresNameTheFile) {
#ifdef _WIN32
  // Returns from the test body, so the cases below are compiled on Windows but do not run there.
  GTEST_SKIP() << "wine cannot make symbolic links; the Linux build runs these";
#endif
  checkLoadFailures({
      {"dangling link",
       [](const TempTree& t) {
         // Creating a link does not create its parent folder, and these cases do not go through
         // Write, which would.
         fs::create_directories(t.root() / "data/core");
         fs::create_symlink(t.root() / "missing", t.root() / "data/core/gone.json");
       },
       "reading data/core/gone.json", "no such file", ErrorKind::kNotFound},
      {"link to a folder",
       [](const TempTree& t) {
         fs::create_directories(t.root() / "data/core");
         // The link leads back to the top of the tree, so a walk that followed it would come round
         // again. It is expected to be read as a file instead, and that read fails.
         fs::create_directory_symlink(t.root(), t.root() / "data/core/loop.json");
       },
       "reading data/core/loop.json", "is a directory", ErrorKind::kOther},
  });
}

TEST(LoadFromFS, MissingRootIsReturnedUnwrapped) {
  // Left empty, so "data" itself does not exist.
  TempTree t;
  auto files = LoadFromFS(DiskTree(t.root()), "data");
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().IsNotFound());
  EXPECT_THAT(files.error().message(), StartsWith("open data: "));

  auto embedded = LoadFromFS(EmbeddedTree(EmbeddedRuleFiles()), "nothing");
  ASSERT_FALSE(embedded);
  EXPECT_TRUE(embedded.error().IsNotFound());
}

TEST(Registry, FailedLoadKeepsThePreviousList) {
  TempTree good;
  good.Write("data/core/a.json", ruleFile("system"));
  good.Write("data/core/b.json", ruleFile("browsers"));
  TempTree bad;
  bad.Write("data/core/a.json", ruleFile("system"));
  // The file is well-formed JSON, but "permanent" holds a string. It sorts after the valid a.json,
  // so the load fails with one file already read.
  bad.Write("data/core/b.json", R"({"rules": [{"permanent": "yes"}]})");

  Registry reg;
  auto st = reg.LoadTree(DiskTree(bad.root()), "data");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("parsing data/core/b.json: "));
  EXPECT_TRUE(reg.AllRuleFiles().empty());  // not even the file read before it

  ASSERT_TRUE(reg.LoadTree(DiskTree(good.root()), "data"));
  auto before = reg.AllRuleFiles();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FALSE(reg.LoadTree(DiskTree(bad.root()), "data"));
  EXPECT_EQ(reg.AllRuleFiles(), before);
  // Here the tree's own root is missing, so the load fails before it reaches any rule file.
  EXPECT_FALSE(reg.LoadTree(DiskTree(bad.root() / "nowhere"), "data"));
  EXPECT_EQ(reg.AllRuleFiles(), before);
}

TEST(Registry, EmptyRegistryGivesEmptyLists) {
  Registry reg;
  EXPECT_TRUE(reg.CoreRules().empty());
  EXPECT_TRUE(reg.AppRules().empty());
  EXPECT_TRUE(reg.AllRuleFiles().empty());
  EXPECT_TRUE(reg.Categories().empty());
  EXPECT_TRUE(reg.RulesForOS("linux").empty());
}

TEST(Registry, CategoriesAppearOnceInFirstOrder) {
  TempTree t;
  t.Write("data/a.json", ruleFile("browsers"));
  t.Write("data/b.json", ruleFile("browsers"));
  t.Write("data/c.json", ruleFile("system"));
  t.Write("data/d.json", ruleFile("browsers"));
  Registry reg;
  ASSERT_TRUE(reg.LoadTree(DiskTree(t.root()), "data"));
  EXPECT_THAT(reg.Categories(), ElementsAre("browsers", "system"));
}

// "Core" and "plugin" load without error but belong to neither list; they still count among the
// five files.
TEST(Registry, ByTypeMatchesExactly) {
  TempTree t;
  t.Write("data/a.json", ruleFile("x", "core", "a"));
  t.Write("data/b.json", ruleFile("x", "app", "b"));
  t.Write("data/c.json", ruleFile("x", "Core", "c"));
  t.Write("data/d.json", ruleFile("x", "plugin", "d"));
  t.Write("data/e.json", ruleFile("x", "core", "e"));
  Registry reg;
  ASSERT_TRUE(reg.LoadTree(DiskTree(t.root()), "data"));
  EXPECT_THAT(ruleIds(reg.CoreRules()), ElementsAre("a", "e"));
  EXPECT_THAT(ruleIds(reg.AppRules()), ElementsAre("b"));
  EXPECT_EQ(reg.AllRuleFiles().size(), 5u);
}

TEST(Registry, RulesForOSKeepsOnlyThatSystemsTargets) {
  TempTree t;
  // For linux, "both" keeps two targets and "linux_only" one. "mac_only" has no linux key, and
  // "empty_linux" has the key with an empty list; both drop out.
  t.Write("data/apps/mixed.json", R"({"type": "app", "app": {"name": "M", "id": "m"}, "rules": [
    {"id": "both", "targets": {"windows": [{"path": "C:\\w"}], "linux": [{"path": "/l1"}, {"path": "/l2"}]}},
    {"id": "mac_only", "targets": {"darwin": [{"path": "/m"}]}},
    {"id": "empty_linux", "targets": {"linux": [], "darwin": [{"path": "/m"}]}},
    {"id": "linux_only", "permanent": true, "targets": {"linux": [{"path": "/l3", "pattern": "**"}]}}]})");
  // A null target list loads without error and counts as no targets.
  t.Write("data/apps/none.json", R"({"type": "app", "rules": [
    {"id": "w", "targets": {"windows": [{"path": "C:\\w"}]}},
    {"id": "n", "targets": {"linux": null}}]})");
  Registry reg;
  ASSERT_TRUE(reg.LoadTree(DiskTree(t.root()), "data"));

  auto linux = reg.RulesForOS("linux");
  ASSERT_EQ(linux.size(), 1u);  // "none.json" has nothing for linux
  EXPECT_EQ(linux[0].App->ID, "m");
  EXPECT_EQ(linux[0].Category, "applications");
  EXPECT_THAT(ruleIds(linux), ElementsAre("both", "linux_only"));
  for (const Rule& r : linux[0].Rules) {
    ASSERT_EQ(r.Targets.size(), 1u) << r.ID;
    EXPECT_TRUE(r.Targets.contains("linux")) << r.ID;
  }
  EXPECT_EQ(linux[0].Rules[0].Targets.at("linux").size(), 2u);
  EXPECT_TRUE(linux[0].Rules[1].Permanent);
  // Fields absent from the JSON take their defaults: no age limit and a minimum size of 0.
  EXPECT_EQ(linux[0].Rules[1].Targets.at("linux")[0], (Target{"/l3", "**", "", 0}));

  EXPECT_THAT(ruleIds(reg.RulesForOS("windows")), ElementsAre("both", "w"));
  EXPECT_TRUE(reg.RulesForOS("plan9").empty());
  // The registry's own records keep all their targets.
  EXPECT_EQ(reg.AllRuleFiles()[0].Rules[0].Targets.size(), 2u);
}

// Readers running beside loads see one whole list or the other.
TEST(Registry, ReadersNeverSeeAPartialLoad) {
  TempTree t;
  t.Write("data/a.json", ruleFile("one"));
  t.Write("data/b.json", ruleFile("two"));
  DiskTree small(t.root());
  EmbeddedTree builtIn(EmbeddedRuleFiles());
  // The built-in catalogue's own sizes, whatever it holds.
  Registry whole;
  ASSERT_TRUE(whole.LoadTree(builtIn, "data"));
  const size_t wholeFiles = whole.AllRuleFiles().size(), wholeCategories = whole.Categories().size();
  // The two lists must differ in both counts, or the readers' check could not tell them apart.
  ASSERT_NE(wholeFiles, 2u);
  ASSERT_NE(wholeCategories, 2u);
  Registry reg;
  // Loaded before the readers start, so that they never meet the empty registry, whose counts of 0
  // would be taken as bad.
  ASSERT_TRUE(reg.LoadTree(small, "data"));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // A load may finish between these two calls, so n and c can come from different lists.
        // Each is therefore checked alone: 2 files beside wholeCategories is accepted.
        size_t n = reg.AllRuleFiles().size();
        size_t c = reg.Categories().size();
        if ((n != 2 && n != wholeFiles) || (c != 2 && c != wholeCategories)) ++bad;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Even rounds load the built-in tree and odd ones the small tree, so every round replaces the
    // list with the other one, starting from small.
    const FileTree& tree = i % 2 ? static_cast<const FileTree&>(small) : builtIn;
    ASSERT_TRUE(reg.LoadTree(tree, "data"));
  }
  stop = true;
  // The threads use this test's locals by reference, so they must end before those go; joining
  // also makes the count final.
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tidyhawk::rules
