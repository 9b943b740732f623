// Facts about the built-in rule files that other parts (the page's texts, the
// default selection, the clean engine) rely on.
#include <map>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rules/loader.h"
#include "rules/registry.h"

namespace tidyhawk::rules {
namespace {

using ::testing::ElementsAreArray;

int countRules(const std::vector<RuleFile>& files) {
  int n = 0;
  for (const RuleFile& f : files) n += static_cast<int>(f.Rules.size());
  return n;
}

// Counts Target entries, not rules: the Linux trash rule, with its files and info folders, adds 2.
// The lookup uses find because a rule need not have targets for every system, and the const map
// could not take operator[].
int countTargets(const std::vector<RuleFile>& files, const std::string& os) {
  int n = 0;
  for (const RuleFile& f : files)
    for (const Rule& r : f.Rules)
      if (auto it = r.Targets.find(os); it != r.Targets.end()) n += static_cast<int>(it->second.size());
  return n;
}

// Loads the built-in rules once for the whole suite. The tests share that one Registry and only
// read from it, so they do not depend on the order they run in.
class Catalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto st = registry_.Load();
    ASSERT_TRUE(st) << st.error().message();
  }
  static Registry registry_;
};
// Static data members need this definition outside the class; the object exists before
// SetUpTestSuite fills it.
Registry Catalogue::registry_;

TEST_F(Catalogue, LoadsAppsThenCoreInNameOrder) {
  const char* names[] = {
      "browser_brave", "browser_chrome", "browser_chromium", "browser_edge", "browser_firefox",
      "browser_safari", "browser_vivaldi", "cargo", "cocoapods", "conda", "discord", "docker",
      "flatpak", "golang", "gradle", "gradle_wrapper", "homebrew", "ide_jetbrains", "ide_vscode", "maven",
      "package_managers_js", "pip", "slack", "snap", "spotify", "steam", "teams", "telegram",
      "xcode", "zoom", "diagnostic_reports", "ios_backups", "recent_files", "system_caches",
      "system_logs", "system_temp", "thumbnails", "trash", "user_journals"};
  // First rule of each file, in the same order.
  const char* firstRules[] = {
      "brave_cache", "chrome_cache", "chromium_cache", "edge_cache", "firefox_cache",
      "safari_cache", "vivaldi_cache", "cargo_registry_cache", "cocoapods_cache",
      "conda_package_cache", "discord_cache", "docker_logs", "flatpak_app_caches",
      "go_module_cache", "gradle_cache", "gradle_wrapper_dists", "homebrew_cache", "jetbrains_cache", "vscode_cache",
      "maven_repository", "npm_cache", "pip_cache", "slack_cache", "snap_app_caches",
      "spotify_cache", "steam_shader_cache", "teams_cache", "telegram_cache",
      "xcode_derived_data", "zoom_cache", "diagnostic_reports", "ios_backups", "recent_files",
      "system_caches", "system_logs", "system_temp", "thumbnails", "trash", "user_journals"};
  // The first kApps entries of both arrays are app files and the remaining 9 are core files. A new
  // rule file needs an entry at the same index in both arrays, and these numbers raised to match.
  constexpr int kFiles = 39, kApps = 30;

  std::vector<std::string> embedded;
  for (const EmbeddedFile& e : EmbeddedRuleFiles()) embedded.emplace_back(e.Path);
  std::vector<std::string> want;
  // Index 29 gives data/apps/zoom.json and index 30 gives data/core/diagnostic_reports.json, so
  // the change of folder falls exactly at kApps.
  for (int i = 0; i < kFiles; ++i)
    want.push_back(fmt::format("data/{}/{}.json", i < kApps ? "apps" : "core", names[i]));
  EXPECT_THAT(embedded, ElementsAreArray(want));

  auto files = registry_.AllRuleFiles();
  // Must be fatal, since the loop below indexes files up to kFiles - 1.
  ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(want[i]);
    const RuleFile& f = files[i];
    EXPECT_EQ(f.SchemaVersion, "1.0");
    ASSERT_FALSE(f.Rules.empty());
    EXPECT_EQ(f.Rules[0].ID, firstRules[i]);
    EXPECT_EQ(f.Type, i < kApps ? "app" : "core");
    // App is set exactly in the app files; code that walks all files has to test it before reading
    // an ID, as the tests below do.
    EXPECT_EQ(f.App.has_value(), i < kApps);
  }
  EXPECT_EQ(registry_.AppRules().size(), static_cast<size_t>(kApps));
  EXPECT_EQ(registry_.CoreRules().size(), static_cast<size_t>(kFiles - kApps));
}

TEST_F(Catalogue, Totals) {
  auto files = registry_.AllRuleFiles();
  // These totals are pinned on purpose: adding or removing a rule or a target means changing them
  // here, and the rule total again in RecordInvariants.
  EXPECT_EQ(countRules(files), 57);
  EXPECT_EQ(countTargets(files, "windows"), 51);
  EXPECT_EQ(countTargets(files, "darwin"), 67);
  EXPECT_EQ(countTargets(files, "linux"), 83);

  std::map<std::string, int> categories;
  for (const RuleFile& f : files) ++categories[f.Category];
  // The counts add up to the 39 files. Comparing whole maps also catches a misspelt category,
  // which would show up as an extra key.
  EXPECT_EQ(categories, (std::map<std::string, int>{
                            {"browsers", 7}, {"communication", 6}, {"development", 14}, {"games", 1},
                            {"system", 11}}));
  // The order is part of the check, and it is not alphabetical.
  EXPECT_THAT(registry_.Categories(),
              ElementsAreArray({"browsers", "development", "communication", "system", "games"}));
}

TEST_F(Catalogue, RulesForEachSystem) {
  struct Case {
    const char* os;
    size_t files;
    int rules;
  };
  // The rule counts add up to 129, far more than the 57 rules, because a rule with targets for
  // several systems is counted under each of them.
  for (const Case& c : {Case{"windows", 24, 36}, Case{"darwin", 28, 44}, Case{"linux", 35, 49}}) {
    SCOPED_TRACE(c.os);
    auto files = registry_.RulesForOS(c.os);
    EXPECT_EQ(files.size(), c.files);
    EXPECT_EQ(countRules(files), c.rules);
    for (const RuleFile& f : files)
      for (const Rule& r : f.Rules) {
        // RulesForOS hands out rules cut down to the asked system's targets, while AllRuleFiles
        // keeps them for every system. Files left with no rule for that system drop out, which is
        // why Windows sees 24 of the 39.
        ASSERT_EQ(r.Targets.size(), 1u) << r.ID;
        EXPECT_FALSE(r.Targets.at(c.os).empty()) << r.ID;
      }
  }
  // Apps that only exist on macOS yield nothing on Windows; Docker only its logs.
  std::set<std::string> winApps;
  for (const RuleFile& f : registry_.RulesForOS("windows")) {
    if (!f.App) continue;
    winApps.insert(f.App->ID);
    if (f.App->ID == "docker") {
      ASSERT_EQ(f.Rules.size(), 1u);
      EXPECT_EQ(f.Rules[0].ID, "docker_logs");
    }
  }
  for (const char* mac : {"safari", "cocoapods", "homebrew", "xcode"}) EXPECT_FALSE(winApps.contains(mac));
}

TEST_F(Catalogue, RecordInvariants) {
  std::set<std::string> ruleIds, appIds;
  std::map<std::string, int> risks;
  std::vector<std::string> permanent;
  for (const RuleFile& f : registry_.AllRuleFiles()) {
    if (f.App) {
      // insert reports false in second when the ID is already in the set, so a duplicate is named
      // at the place where it occurs.
      EXPECT_TRUE(appIds.insert(f.App->ID).second) << f.App->ID;
      EXPECT_FALSE(f.App->Detection.empty()) << f.App->ID;
      for (const Detection& d : f.App->Detection) {
        // A detection fills just the field its type uses: Path for path_exists, Value for which.
        if (d.Type == "path_exists") {
          EXPECT_FALSE(d.Path.empty());
          EXPECT_TRUE(d.Value.empty());
        } else {
          EXPECT_EQ(d.Type, "which") << f.App->ID;
          EXPECT_FALSE(d.Value.empty());
          EXPECT_TRUE(d.Path.empty());
        }
      }
    }
    for (const Rule& r : f.Rules) {
      EXPECT_TRUE(ruleIds.insert(r.ID).second) << r.ID;
      EXPECT_FALSE(r.Name.empty()) << r.ID;
      EXPECT_FALSE(r.Description.empty()) << r.ID;
      ++risks[r.Risk];
      if (r.Permanent) permanent.push_back(r.ID);
      for (const auto& [os, targets] : r.Targets) {
        // System keys are looked up by exact spelling, so targets under a key such as "macos"
        // would never be found by a search for "darwin".
        EXPECT_TRUE(os == "windows" || os == "darwin" || os == "linux") << r.ID;
        for (const Target& t : targets) {
          EXPECT_FALSE(t.Path.empty()) << r.ID;
          EXPECT_FALSE(t.Pattern.empty()) << r.ID;
          // No built-in target filters by age or size; a rule that starts to do so has to change
          // these two checks.
          EXPECT_TRUE(t.MaxAge.empty()) << r.ID;
          EXPECT_EQ(t.MinSize, 0) << r.ID;
          // Windows paths start with an environment variable, the others at the home folder or the
          // root. Reading Path[0] is defined even for an empty string, where it yields the null
          // character.
          if (os == "windows") {
            EXPECT_EQ(t.Path[0], '%') << r.ID;
          } else {
            EXPECT_TRUE(t.Path.starts_with("~/") || t.Path.starts_with("/")) << r.ID;
          }
        }
      }
    }
  }
  EXPECT_EQ(ruleIds.size(), 57u);
  EXPECT_EQ(appIds.size(), 30u);
  // The three counts add up to the 57 rules, and an unknown risk word would appear as a fourth
  // key.
  EXPECT_EQ(risks, (std::map<std::string, int>{{"safe", 44}, {"moderate", 11}, {"advanced", 2}}));
  // Trash is the sole rule marked permanent; a second one fails here until it is listed.
  EXPECT_EQ(permanent, std::vector<std::string>{"trash"});
}

// With "**/*" nothing lying directly in the trash folders would match, so
// emptying the trash would leave every trashed file and orphan its info file.
TEST_F(Catalogue, LinuxTrashTakesEverythingInItsFolders) {
  for (const RuleFile& f : registry_.RulesForOS("linux")) {
    for (const Rule& r : f.Rules) {
      if (r.ID != "trash") continue;
      // Vector equality fixes the number and order of the targets as well as their fields; the
      // empty string and the 0 mean no age or size limit.
      EXPECT_EQ(r.Targets.at("linux"),
                (std::vector<Target>{{"~/.local/share/Trash/files", "**", "", 0},
                                     {"~/.local/share/Trash/info", "**", "", 0}}));
      return;
    }
  }
  // Reached only if no rule had the ID, so a renamed or dropped trash rule cannot let the test
  // pass unchecked.
  FAIL() << "no linux trash rule";
}

// The files are written in the written form, so reading and writing one gives
// the same document (targets aside, which come out sorted).
TEST_F(Catalogue, FilesRoundTripThroughTheWrittenForm) {
  for (const EmbeddedFile& e : EmbeddedRuleFiles()) {
    SCOPED_TRACE(std::string(e.Path));
    auto f = ParseRuleFile(e.Data);
    ASSERT_TRUE(f) << f.error().message();
    // Both sides are compared as parsed JSON, so spacing and key order do not matter. A field the
    // parser drops would be missing from the written side and fail the comparison.
    nlohmann::json written = nlohmann::json::parse(DumpJson(ToJson(*f)));
    EXPECT_EQ(written, nlohmann::json::parse(e.Data));
  }
}

// The embedded copy and the source folder hold the same catalogue.
TEST_F(Catalogue, EmbeddedTreeMatchesTheSourceFolder) {
  // data/guard holds the guard's table of running applications and
  // data/usage the disk-usage walk's table of file kinds, each built in
  // apart from the rule files; every other folder of data/ is rule files.
  DiskTree tree(TIDYHAWK_SOURCE_DIR);
  auto folders = tree.List("data");
  ASSERT_TRUE(folders) << folders.error().message();
  std::vector<RuleFile> disk;
  for (const FileTree::Entry& e : *folders) {
    ASSERT_TRUE(e.IsDir) << "data/" << e.Name << ": rule files live in folders of data/";
    if (e.Name == "guard" || e.Name == "usage") continue;
    auto files = LoadFromFS(tree, "data/" + e.Name);
    ASSERT_TRUE(files) << files.error().message();
    disk.insert(disk.end(), files->begin(), files->end());
  }
  // The comparison is order-sensitive: the folders are appended as List returns them, so apps must
  // come before core, as in the registry.
  EXPECT_EQ(disk, registry_.AllRuleFiles());
}

}  // namespace
}  // namespace tidyhawk::rules
