// The running-application table: its format's errors, and the built-in
// table against the built-in rule files.
#include "guard/table.h"

#include <map>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rules/registry.h"

namespace tidyhawk::guard {
namespace {

using ::testing::HasSubstr;

// Reads a two-app table and checks its fields, the order of the apps and the lookup by id. Version
// "1.2" also shows that a minor version other than 0 is accepted.
TEST(GuardTable, ParsesAppsInOrder) {
  auto t = ParseGuardTable(R"({"schema_version": "1.2", "apps": [
    {"id": "firefox", "name": "Firefox",
     "processes": {"linux": {"names": ["firefox", "firefox-esr"]},
                   "windows": {"names": ["firefox.exe"], "paths": ["%ProgramFiles%\\Mozilla Firefox\\firefox.exe"]}}},
    {"id": "vscode", "name": "VS Code", "processes": {"darwin": {"paths": ["~/Applications/Code"]}}}]})");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->SchemaVersion, "1.2");
  ASSERT_EQ(t->Apps.size(), 2u);
  EXPECT_EQ(t->Apps[0].ID, "firefox");
  EXPECT_EQ(t->Apps[0].Name, "Firefox");
  EXPECT_EQ(t->Apps[0].Processes.at("linux").Names, (std::vector<std::string>{"firefox", "firefox-esr"}));
  EXPECT_TRUE(t->Apps[0].Processes.at("linux").Paths.empty());
  // The double backslash in the raw string is a JSON escape, so the parsed path holds single ones.
  // %ProgramFiles% comes back as written: the parser expands nothing.
  EXPECT_EQ(t->Apps[0].Processes.at("windows").Paths,
            (std::vector<std::string>{"%ProgramFiles%\\Mozilla Firefox\\firefox.exe"}));
  EXPECT_EQ(t->Apps[1].Processes.at("darwin").Paths, (std::vector<std::string>{"~/Applications/Code"}));
  // Comparing addresses shows that Find returns the entry inside the table and not a copy.
  EXPECT_EQ(t->Find("vscode"), &t->Apps[1]);
  EXPECT_EQ(t->Find("slack"), nullptr);
}

// Each case pairs a text with a piece of the message it must give. The parser stops at its first
// error, so the mistake under test must be the first one it meets. For instance, the list ["a", 7]
// passes at element 0 and fails at element 1, so the message names names[1].
TEST(GuardTable, RefusesBadTablesNamingThePlace) {
  // A valid processes member, spliced into cases about other members so that it cannot cause the
  // error. In the last case both apps carry it, and the second fails only for repeating the id
  // "x".
  const std::string ok = R"("processes": {"linux": {"names": ["x"]}})";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"schema_version\": \"1.0\", \"apps\": [", "not valid JSON"},
      {"[]", "table: expected object, got array"},
      {R"({"apps": []})", "schema_version: missing"},
      {R"({"schema_version": 1, "apps": []})", "schema_version: expected string, got integer"},
      {R"({"schema_version": "2.0", "apps": []})", "schema_version: unsupported version \"2.0\""},
      {R"({"schema_version": "10", "apps": []})", "unsupported version"},
      {R"({"schema_version": "1.0"})", "apps: missing"},
      {R"({"schema_version": "1.0", "apps": {}})", "apps: expected array, got object"},
      {R"({"schema_version": "1.0", "apps": [], "extra": 1})", "table: unknown key \"extra\""},
      {R"({"schema_version": "1.0", "apps": [3]})", "apps[0]: expected object, got integer"},
      {R"({"schema_version": "1.0", "apps": [{"name": "X", )" + ok + "}]}", "apps[0].id: missing"},
      {R"({"schema_version": "1.0", "apps": [{"id": "", "name": "X", )" + ok + "}]}", "apps[0].id: empty"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", )" + ok + "}]}", "apps[0].name: missing"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": null, )" + ok + "}]}",
       "apps[0].name: expected string, got null"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "nmae": 1, )" + ok + "}]}",
       "apps[0]: unknown key \"nmae\""},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X"}]})", "apps[0].processes: missing"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {}}]})",
       "apps[0].processes: no system listed"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linx": {"names": ["x"]}}}]})",
       "apps[0].processes: unknown system \"linx\""},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {}}}]})",
       "apps[0].processes.linux: no process names or paths"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": []}}}]})",
       "apps[0].processes.linux: no process names or paths"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": "x"}}}]})",
       "apps[0].processes.linux.names: expected array, got string"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": ["a", 7]}}}]})",
       "apps[0].processes.linux.names[1]: expected string, got integer"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": [""]}}}]})",
       "apps[0].processes.linux.names[0]: empty"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": ["bin/x"]}}}]})",
       "apps[0].processes.linux.names[0]: a process name holds no path separator"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"windows": {"names": ["a\\x.exe"]}}}]})",
       "apps[0].processes.windows.names[0]: a process name holds no path separator"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"paths": [""]}}}]})",
       "apps[0].processes.linux.paths[0]: empty"},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", "processes": {"linux": {"names": ["x"], "path": []}}}]})",
       "apps[0].processes.linux: unknown key \"path\""},
      {R"({"schema_version": "1.0", "apps": [{"id": "x", "name": "X", )" + ok + R"(}, {"id": "x", "name": "Y", )" + ok +
           "}]}",
       "apps[1].id: \"x\" is listed twice"},
  };
  for (const Case& c : cases) {
    auto t = ParseGuardTable(c.text);
    // Fatal, as a text that was accepted has no error to read on the next line. The text is
    // printed to tell which case failed.
    ASSERT_FALSE(t) << c.text;
    // A substring is enough, which leaves the JSON parser's own wording out of the test.
    EXPECT_THAT(t.error().message(), HasSubstr(c.error)) << c.text;
  }
}

// Loads the built-in rule files once for the tests below, which compare them with the built-in
// guard table. The registry is shared between them, so a test must only read it.
class BuiltInTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto st = registry_.Load();
    ASSERT_TRUE(st) << st.error().message();
  }
  static rules::Registry registry_;
};
rules::Registry BuiltInTable::registry_;

// Indexes the rule files by app id, then looks up each entry of the table. Rule files without an
// entry are not reported here.
TEST_F(BuiltInTable, LoadsAndEveryIdIsAnAppOfTheRuleFiles) {
  auto table = BuiltInGuardTable();
  ASSERT_TRUE(table) << table.error().message();
  std::map<std::string, rules::RuleFile> apps;
  for (const rules::RuleFile& f : registry_.AppRules()) {
    // Fatal because the next line dereferences App.
    ASSERT_TRUE(f.App.has_value());
    apps.emplace(f.App->ID, f);
  }
  for (const GuardedApp& g : table->Apps) {
    // Adds the app's id to the failure messages of this round; the name check does not print it by
    // itself.
    SCOPED_TRACE(g.ID);
    auto it = apps.find(g.ID);
    // Fatal because the name check dereferences the iterator.
    ASSERT_NE(it, apps.end()) << "the table names an app no rule file has: " << g.ID;
    // The name the user reads is the rule file's.
    EXPECT_EQ(g.Name, it->second.App->Name);
  }
}

// Pins the exact set of guarded apps, so adding or dropping one in the table means changing the
// list here too. The test then goes from the rule files to the table, system by system.
TEST_F(BuiltInTable, GuardsTheAppsWhoseDataARunningProgramHolds) {
  auto table = BuiltInGuardTable();
  ASSERT_TRUE(table) << table.error().message();
  std::set<std::string> ids;
  for (const GuardedApp& g : table->Apps) ids.insert(g.ID);
  EXPECT_EQ(ids, (std::set<std::string>{"chrome", "chromium", "brave", "vivaldi", "edge", "firefox", "safari",
                                        "discord", "slack", "spotify", "teams", "telegram", "zoom", "vscode",
                                        "jetbrains", "steam"}));
  // Every guarded app is guarded wherever it has something to clean. (A
  // guard may go further: it may name a system where the app has nothing to
  // clean yet.)
  for (const rules::RuleFile& f : registry_.AppRules()) {
    const GuardedApp* g = table->Find(f.App->ID);
    // An app without an entry is allowed here; the set above already fixes which apps have one.
    if (!g) continue;
    for (const char* os : {"linux", "windows", "darwin"}) {
      bool hasTargets = false;
      // A single rule with targets on this system is enough.
      for (const rules::Rule& r : f.Rules) hasTargets = hasTargets || r.Targets.contains(os);
      // Reads as: if there are targets, there must be a pattern. An app with targets on linux but
      // a pattern only for windows fails; a pattern for darwin without targets there passes.
      EXPECT_TRUE(!hasTargets || g->Processes.contains(os)) << f.App->ID << " on " << os;
    }
  }
  // The rule files themselves stay free of the table.
  for (const EmbeddedFile& e : rules::EmbeddedRuleFiles())
    EXPECT_FALSE(std::string_view(e.Path).starts_with("data/guard/")) << e.Path;
}

}  // namespace
}  // namespace tidyhawk::guard
