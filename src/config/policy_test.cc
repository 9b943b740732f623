/*
 * Tests the machine policy along the path its data takes: the file paths derived from the
 * environment, one JSON text parsed or refused, several files merged, and the result laid over a
 * user's settings. Those steps get their environment lookup, known rule ids and file list as
 * arguments, so the expected values can be written out in full. The Store test at the end goes
 * through the same steps from real files, with the process's own variables pointed at a temporary
 * folder.
 */
#include "config/policy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

namespace fs = std::filesystem;

// An ofstream does not create folders, so the parents come first. It does truncate, so a second
// call on the same path replaces the content, which the tests use to damage a policy already read.
void writeText(const std::string& p, const std::string& text) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Just these three ids are known, so "zz" serves below as the unknown one.
const KnownRule kKnown = [](std::string_view id) { return id == "a" || id == "b" || id == "c"; };

TEST(Policy, FilesComeFromTheRootAndXdgConfigDirs) {
  using platform::PathStyle;
  // The returned lookup keeps its own copy of the map, because the parameter is gone by the time
  // PolicyFiles calls it. A name not in the map gives nullopt, as an unset variable would.
  auto envOf = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  };
  EXPECT_EQ(PolicyFiles(PathStyle::kPosix, envOf({})),
            (std::vector<std::string>{"/etc/tidyhawk/policy.json", "/etc/xdg/tidyhawk/policy.json"}));
  // The root goes before /etc and before the default /etc/xdg. The next case shows that folders
  // listed in XDG_CONFIG_DIRS are taken without it: /x stays /x, not /f/x.
  EXPECT_EQ(PolicyFiles(PathStyle::kPosix, envOf({{"TIDYHAWK_POLICY_ROOT", "/f"}})),
            (std::vector<std::string>{"/f/etc/tidyhawk/policy.json", "/f/etc/xdg/tidyhawk/policy.json"}));
  // Relative folders are passed over; a folder named twice is read once.
  EXPECT_EQ(PolicyFiles(PathStyle::kPosix, envOf({{"TIDYHAWK_POLICY_ROOT", "/f"},
                                                   {"XDG_CONFIG_DIRS", "/x:rel:/y::/x"}})),
            (std::vector<std::string>{"/f/etc/tidyhawk/policy.json", "/x/tidyhawk/policy.json",
                                      "/y/tidyhawk/policy.json"}));
}

// One file's content -> the error's text (empty: accepted).
TEST(Policy, ParsesOrNamesWhatIsWrong) {
  // A non-empty error need only occur somewhere in the message, so wording around it may change
  // without breaking a row.
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"disabled_rules": ["a"], "exclusions": ["/srv/keep/**"], "min_age_days": {"*": 3, "b": 9},
           "schedule": {"every": "week", "free_below_percent": 10, "rules": ["c"]},
           "allow_delete_for_good": false, "self_update": false})",
       ""},
      {R"({"disabled_rules": [)", "parse error"},
      {R"([])", "want a JSON object"},
      {R"({"disabled_rules": "a"})", "\"disabled_rules\": want an array of rule ids"},
      {R"({"disabled_rules": ["zz"]})", "\"disabled_rules\": unknown rule id: zz"},
      {R"({"disabled_rules": [""]})", "empty rule id"},
      {R"({"min_age_days": {"zz": 3}})", "\"min_age_days\": unknown rule id: zz"},
      {R"({"min_age_days": {"a": -1}})", "out of range"},
      {R"({"min_age_days": 3})", "min_age_days"},
      {R"({"exclusions": ["relative/path"]})", "exclusions"},
      {R"({"schedule": {"every": "hour"}})", "schedule.every"},
      {R"({"schedule": {"every": "day", "rules": ["zz"]}})", "unknown rule id: zz"},
      {R"({"self_update": "no"})", "\"self_update\": want true or false"},
      {R"({"allow_delete_forgood": false})", "unknown key \"allow_delete_forgood\""},
  };
  for (const auto& c : cases) {
    auto p = ParsePolicy(c.json, "f", kKnown);
    if (std::string(c.error).empty()) {
      // What follows << is evaluated only when the expectation fails, so error() is not called on
      // a result that holds a policy.
      EXPECT_TRUE(p.has_value()) << c.json << ": " << p.error().message();
    } else {
      // ASSERT leaves the test here, since the next line reads error(), which a wrongly accepted
      // text would not have.
      ASSERT_FALSE(p.has_value()) << c.json;
      EXPECT_NE(p.error().message().find(c.error), std::string::npos) << c.json << ": " << p.error().message();
    }
  }
}

TEST(Policy, FilesMergeTheStricterValueWinning) {
  testsupport::TempDir dir("th-policy");
  const std::string one = dir / "etc/tidyhawk/policy.json";
  const std::string two = dir / "xdg/tidyhawk/policy.json";
  // Neither file is the stricter throughout: this one has the larger age for "b" (9 against 2),
  // the other the larger for "*" (5 against 3). A merge that let the first or the last file win
  // would fail.
  writeText(one, R"({"disabled_rules": ["a"], "exclusions": ["/srv/one"], "min_age_days": {"*": 3, "b": 9},
                     "schedule": {"every": "month", "rules": ["a"]}, "allow_delete_for_good": true})");
  writeText(two, R"({"disabled_rules": ["b", "a"], "exclusions": ["/srv/two"], "min_age_days": {"*": 5, "b": 2},
                     "schedule": {"every": "week", "free_below_percent": 15, "rules": ["c"]},
                     "allow_delete_for_good": false, "self_update": true})");
  // The missing file stands between the two real ones, so passing over it must not end the
  // reading.
  PolicySource source{{one, dir / "missing/policy.json", two}, false, kKnown};
  auto p = LoadPolicy(source);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // Both files name "a"; it is kept once, at its first place.
  EXPECT_EQ(p->DisabledRules, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->Exclusions, (std::vector<std::string>{"/srv/one", "/srv/two"}));
  EXPECT_EQ(p->MinAgeDays, (std::map<std::string, int64_t>{{"*", 5}, {"b", 9}}));
  ASSERT_TRUE(p->Schedule);
  // A week is the shorter interval, so it wins over the first file's month. The threshold of 15
  // comes from the one file that sets it, and the rule lists are joined.
  EXPECT_EQ(p->Schedule->Every, "week");
  EXPECT_EQ(p->Schedule->FreeBelowPercent, 15);
  EXPECT_EQ(p->Schedule->Rules, (std::vector<std::string>{"a", "c"}));
  // One false outweighs the other file's true, whichever is read first; self_update is true
  // because no file denies it.
  EXPECT_FALSE(p->DeleteForGoodAllowed());
  EXPECT_TRUE(p->SelfUpdateAllowed());
  // The source of a key names the files that set it, in reading order, so self_update lists the
  // second file alone.
  EXPECT_EQ(p->SourceOf("disabled_rules"), one + ", " + two);
  EXPECT_EQ(p->SourceOf("self_update"), two);
  // "a" has no age of its own and falls back to the 5 of "*"; "b" has its own 9.
  EXPECT_EQ(p->MinAgeFor("a"), 5);
  EXPECT_EQ(p->MinAgeFor("b"), 9);

  // The user's settings inside it: lists joined, ages the larger.
  UserConfig user;
  user.DisabledRules = {"c"};
  user.Exclusions = {"/home/u/keep"};
  user.MinAgeDays = {{"a", 30}, {"b", 1}};
  user.Schedule = ScheduleSettings{"day", std::nullopt, {}};
  const UserConfig in = ApplyPolicy(user, *p);
  // The user's entries stay in front and the policy's follow in their merged order.
  EXPECT_EQ(in.DisabledRules, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(in.Exclusions, (std::vector<std::string>{"/home/u/keep", "/srv/one", "/srv/two"}));
  // "a" keeps the user's 30, which no policy entry for "a" competes with; "b" is raised from 1 to
  // 9; "*" is taken over from the policy.
  EXPECT_EQ(in.MinAgeDays, (std::map<std::string, int64_t>{{"*", 5}, {"a", 30}, {"b", 9}}));
  ASSERT_TRUE(in.Schedule);
  // The user's day is more frequent than the policy's week and so stays, while the threshold the
  // user left open is filled from the policy.
  EXPECT_EQ(in.Schedule->Every, "day");
  EXPECT_EQ(in.Schedule->FreeBelowPercent, 15);

  // A damaged file names itself, and the load fails as a whole.
  writeText(two, R"({"self_update": fals})");
  auto bad = LoadPolicy(source);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kBadSettings);
  EXPECT_NE(bad.error().message().find("policy file " + two + ": "), std::string::npos) << bad.error().message();
}

TEST(Policy, StoreKeepsTheUsersFileAndGivesTheSettingsInsideThePolicy) {
  testsupport::TempDir dir("th-policy");
  writeText(dir / "root/etc/tidyhawk/policy.json", R"({"disabled_rules": ["a"]})");
  writeText(dir / "config.json", R"({"disabled_rules": ["b"]})");
  testsupport::ScopedEnv root(kPolicyRootVar, (dir / "root").c_str());
  // Folders from the session's own XDG_CONFIG_DIRS would be read without the root and could bring
  // in a policy from outside the fixture.
  testsupport::ScopedEnv xdg("XDG_CONFIG_DIRS", nullptr);
  Store store(dir / "config.json", PolicySource::System());
  // Load gives the user's file alone; the policy's "a" shows up only through LoadEffective.
  EXPECT_EQ(store.Load().Config.DisabledRules, (std::vector<std::string>{"b"}));
  auto eff = store.LoadEffective();
  EXPECT_FALSE(eff.PolicyErr);
  EXPECT_EQ(eff.Config.DisabledRules, (std::vector<std::string>{"b", "a"}));
  writeText(dir / "root/etc/tidyhawk/policy.json", R"(nonsense)");
  // The same store notices the damage, so the policy must be read anew on this call and not kept
  // from the first.
  eff = store.LoadEffective();
  ASSERT_TRUE(eff.PolicyErr);
  // The file named, as the system spells it (with \ on Windows).
  std::string named = eff.PolicyErr->message();
  std::replace(named.begin(), named.end(), '\\', '/');
  EXPECT_NE(named.find("etc/tidyhawk/policy.json"), std::string::npos) << named;
  // With an unreadable policy the user's settings are still given, without the "a" of the earlier
  // good policy; callers have to look at PolicyErr to notice.
  EXPECT_EQ(eff.Config.DisabledRules, (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace tidyhawk::config
