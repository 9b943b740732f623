// Detection on POSIX systems: a search path of executable files, links (the
// Windows rules, PATHEXT among them, are in detector_windows_test.cc).
#include "detector/detector.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "detector/lookup.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::detector {
namespace {

namespace fs = std::filesystem;
using rules::Detection;
using rules::RuleFile;

using testsupport::ScopedEnv;

// The permissions are set explicitly because those of a newly created file depend on the umask.
// They replace the old ones, so a file has an execute bit only if perms holds one.
void writeFile(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// A fixture home and a search-path folder holding an executable script, a
// plain file, a folder named like a program and a link to the script.
class DetectorTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test has a fresh tree. The variables come last, when the
  // folders they name exist.
  void SetUp() override {
    dir_.emplace("th-detector");
    root_ = dir_->path();
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_ / ".gradle");
    fs::create_directories(bin_ / "dirprog");
    // With all permission bits set, the folder would pass an access check; only the test for a
    // regular file can refuse "dirprog". "plain" below is the opposite case, a regular file
    // without an execute bit.
    fs::permissions(bin_ / "dirprog", fs::perms::all);
    writeFile(home_ / "notes.txt", "x", fs::perms::owner_read | fs::perms::owner_write);
    writeFile(bin_ / "tool", "#!/bin/sh\nexit 0\n", fs::perms::owner_all | fs::perms::group_read);
    writeFile(bin_ / "plain", "data", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(bin_ / "tool", bin_ / "toollink");
    fs::create_symlink(home_ / ".gradle", home_ / "link-to-dir");
    // The target is never created, so following the link fails and the entry counts as missing
    // although the link itself is there.
    fs::create_symlink(home_ / "gone", home_ / "dangling");
    home_env_.emplace("HOME", home_.string());
    // PATH is replaced, not extended, so programs installed on the machine cannot change an
    // answer.
    path_env_.emplace("PATH", bin_.string());
    dir_env_.emplace("TH_DETECTOR_HOME", home_.string());
  }
  // The variables are put back before the folder is released, so none of them is left naming a
  // deleted folder.
  void TearDown() override {
    path_env_.reset();
    home_env_.reset();
    dir_env_.reset();
    dir_.reset();
  }

  // Optional members let SetUp build these objects and TearDown end them in a chosen order, which
  // plain members would leave to the order of declaration.
  std::optional<testsupport::TempDir> dir_;
  fs::path root_, home_, bin_;
  std::optional<ScopedEnv> home_env_, path_env_, dir_env_;
};

TEST_F(DetectorTest, OneCheck) {
  const std::string home = home_.string();
  // The strings of a check are its type, path and value. An unset variable makes PathExists answer
  // no before the disk is asked, while "notes.txt/below" fails in stat because a file has nothing
  // below it. "../bin/tool" and the full path to tool are refused for their slash, though both
  // would lead to a program.
  const struct {
    Detection check;
    bool want;
  } cases[] = {
      {{"path_exists", home + "/.gradle", ""}, true},
      {{"path_exists", home + "/notes.txt", ""}, true},
      {{"path_exists", home + "/link-to-dir", ""}, true},
      {{"path_exists", home + "/dangling", ""}, false},
      {{"path_exists", home + "/missing", ""}, false},
      {{"path_exists", home + "/notes.txt/below", ""}, false},
      {{"path_exists", "~/.gradle", ""}, true},
      {{"path_exists", "~/missing", ""}, false},
      {{"path_exists", "%TH_DETECTOR_HOME%/.gradle", ""}, true},
      {{"path_exists", "%TH_DETECTOR_UNSET%/.gradle", ""}, false},
      {{"path_exists", "", "ignored"}, false},
      {{"program_exists", "", ""}, false},
      {{"program_exists", "", "tool"}, false},
      {{"program_exists", home + "/.gradle", ""}, true},
      {{"program_exists", "~/notes.txt", ""}, true},
      {{"program_exists", home + "/missing", ""}, false},
      {{"which", "", "tool"}, true},
      {{"which", home + "/missing", "tool"}, true},  // the path plays no part
      {{"which", "", "toollink"}, true},
      {{"which", "", "plain"}, false},
      {{"which", "", "dirprog"}, false},
      {{"which", "", "missing"}, false},
      {{"which", "", ""}, false},
      {{"which", home + "/.gradle", ""}, false},
      {{"which", "", bin_.string() + "/tool"}, false},
      {{"which", "", "../bin/tool"}, false},
      {{"Which", "", "tool"}, false},
      {{"PATH_EXISTS", home + "/.gradle", ""}, false},
      {{"path-exists", home + "/.gradle", ""}, false},
      {{"", home + "/.gradle", "tool"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckDetection(c.check), c.want)
        << "kind \"" << c.check.Type << "\" path \"" << c.check.Path << "\" value \"" << c.check.Value << "\"";
}

// CheckDetection answers "which" and "path_exists" before it turns to the table, so they are not
// expected in it. An entry added for the systems that run this test needs the count changed here.
TEST_F(DetectorTest, StrategyTableHoldsProgramExistsOnly) {
  ASSERT_EQ(strategies().size(), 1u);
  EXPECT_TRUE(strategies().contains("program_exists"));
}

// The id doubles as the category, which is how categories() tells the files apart in the results.
RuleFile appFile(const std::string& id, std::vector<Detection> checks) {
  RuleFile f;
  f.Type = "app";
  f.Category = id;
  f.App = rules::AppInfo{id, id, std::move(checks)};
  return f;
}

// Keeps order and repeats, so a file offered twice or out of place shows up in the comparison.
std::vector<std::string> categories(const std::vector<RuleFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Category);
  return out;
}

TEST_F(DetectorTest, ChoosesFilesToOffer) {
  const std::string home = home_.string();
  const Detection missing{"path_exists", home + "/missing", ""};
  const Detection present{"path_exists", home + "/.gradle", ""};

  RuleFile core;
  core.Type = "core";
  core.Category = "system";
  // Its only check fails, and it becomes "core" on the next line. It must still be offered,
  // because the type is looked at before the checks.
  RuleFile coreWithApp = appFile("core-app", {missing});
  coreWithApp.Type = "core";
  // App stays empty here, the case DetectInstalled has to pass over before it reads the list of
  // checks.
  RuleFile noBlock;
  noBlock.Type = "app";
  noBlock.Category = "no-block";

  // In "misspelt kind then a good one", "path_exist" is in no table and answers no, and the loop
  // goes on to "program_exists", which finds the folder. An unknown kind therefore costs one
  // check, not the whole file.
  const struct {
    const char* name;
    std::vector<RuleFile> in;
    std::vector<std::string> want;
  } cases[] = {
      {"empty input", {}, {}},
      {"core is always offered", {core, coreWithApp}, {"system", "core-app"}},
      {"app without block", {noBlock}, {}},
      {"app with no checks", {appFile("none", {})}, {}},
      {"all checks fail", {appFile("docker", {missing, {"which", "", "missing"}})}, {}},
      {"order kept",
       {core, appFile("b", {missing}), appFile("c", {present})},
       {"system", "c"}},
      // A macOS location, then the search path, then a folder: the second
      // check decides, and the file is offered once.
      {"first yes wins",
       {appFile("docker", {{"path_exists", "/Applications/Docker.app", ""},
                           {"which", "", "tool"},
                           {"path_exists", home + "/.gradle", ""}})},
       {"docker"}},
      {"misspelt kind then a good one",
       {appFile("gradle", {{"path_exist", home + "/.gradle", ""}, {"program_exists", home + "/.gradle", ""}})},
       {"gradle"}},
      {"unknown type without block", {[] {
          // Only "core" is treated specially, so any other type without an application block ends
          // like "app" without one.
          RuleFile f;
          f.Type = "other";
          return f;
        }()},
       {}},
  };
  AppDetector detector;
  for (const auto& c : cases) EXPECT_EQ(categories(detector.DetectInstalled(c.in)), c.want) << c.name;
}

TEST_F(DetectorTest, OfferedFilesAreWholeCopies) {
  RuleFile f = appFile("gradle", {{"path_exists", "~/.gradle", ""}});
  f.Rules.push_back(rules::Rule{"gradle_cache", "Gradle cache", "", "safe", {}, false});
  // The input vector is a temporary that ends with this statement; what is read from out below
  // must therefore be copies, with rules and checks included.
  auto out = AppDetector{}.DetectInstalled({f});
  ASSERT_EQ(out.size(), 1u);
  // The size is asserted first because the next line indexes the vector.
  ASSERT_EQ(out[0].Rules.size(), 1u);
  EXPECT_EQ(out[0].Rules[0].ID, "gradle_cache");
  ASSERT_TRUE(out[0].App);
  EXPECT_EQ(out[0].App->Detection.size(), 1u);
}

TEST_F(DetectorTest, SearchPathRules) {
  const std::string bin = bin_.string();
  // This folder is not on the process's PATH. It is reached only through the lookup handed to
  // LookPath, which shows that the function reads PATH from there.
  const fs::path second = root_ / "second";
  fs::create_directories(second);
  writeFile(second / "tool", "#!/bin/sh\n", fs::perms::owner_all);
  writeFile(second / "other", "#!/bin/sh\n", fs::perms::owner_all);

  // With "tool" in both folders the earlier one wins, so swapping them swaps the answer. "::" +
  // bin + ":" splits into two empty entries, bin and a last empty one, and only bin is searched. A
  // folder ending in a slash does not get a second one.
  const struct {
    std::string path;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {bin, "tool", bin + "/tool"},
      {bin + "/", "tool", bin + "/tool"},
      {bin + ":" + second.string(), "tool", bin + "/tool"},
      {second.string() + ":" + bin, "tool", second.string() + "/tool"},
      {bin + ":" + second.string(), "other", second.string() + "/other"},
      {"::" + bin + ":", "tool", bin + "/tool"},
      {"", "tool", std::nullopt},
      {bin, "plain", std::nullopt},
      {bin, "dirprog", std::nullopt},
      {bin, ".", std::nullopt},
      {bin, "..", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> env{{"PATH", c.path}};
    auto lookup = [&](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(n);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(LookPath(c.name, lookup), c.want) << "PATH=" << c.path << " name=" << c.name;
  }
  // Here PATH is not set at all, which LookPath answers before splitting anything; the empty PATH
  // above goes through the loop once.
  EXPECT_EQ(LookPath("tool", [](std::string_view) { return std::nullopt; }), std::nullopt);
}

TEST_F(DetectorTest, RelativeSearchPathEntriesAreIgnored) {
  // "tool" sits in the working folder, but only absolute PATH entries count.
  const fs::path old = fs::current_path();
  fs::current_path(bin_);
  // Both "." and the empty entry after the last colon would stand for the working folder, where
  // "tool" is, so honouring either would find it. This guard ends with the test body, before
  // TearDown puts back the PATH from before SetUp.
  ScopedEnv path("PATH", ".:bin:");
  // The answer is kept and the old working folder restored before anything is checked, so the
  // process is not standing in the fixture folder when TearDown releases it.
  const bool found = CheckDetection({"which", "", "tool"});
  fs::current_path(old);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace tidyhawk::detector
