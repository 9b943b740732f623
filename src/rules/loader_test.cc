/*
 * Checks the JSON reader and writer against literal documents, whole records and exact messages.
 * The parse tests cover full input, ignored keys, nulls, wrong types, the integer limit and broken
 * text, including one built-in rule file cut at each possible length. The writer tests compare the
 * dumped text itself, which pins key order and omitted keys, and a last test sends a record
 * through both directions.
 */
#include "rules/loader.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rules/file_tree.h"

namespace tidyhawk::rules {
namespace {

using ::testing::HasSubstr;

// Sets each known key to something other than its default, so a reader that skipped one would show
// up in the comparison of whole records.
TEST(ParseRuleFile, ReadsEveryListedKey) {
  auto f = ParseRuleFile(R"({
    "schema_version": "1.0", "type": "app", "category": "tools",
    "app": {"name": "Tool", "id": "tool",
            "detection": [{"type": "which", "value": "tool"}, {"type": "path_exists", "path": "~/.tool"}]},
    "rules": [{"id": "tool_cache", "name": "Tool Cache", "description": "d", "risk": "safe",
               "targets": {"linux": [{"path": "~/.cache/tool", "pattern": "**", "max_age": "7d",
                                      "min_size": 4096}]},
               "permanent": true}]
  })");
  ASSERT_TRUE(f) << f.error().message();
  // The inner records are filled by position: a check is type, path, value, so "which" has an
  // empty path and "path_exists" an empty value.
  RuleFile want{
      .SchemaVersion = "1.0",
      .Type = "app",
      .Category = "tools",
      .App = AppInfo{"Tool", "tool", {{"which", "", "tool"}, {"path_exists", "~/.tool", ""}}},
      .Rules = {Rule{"tool_cache", "Tool Cache", "d", "safe",
                     {{"linux", {Target{"~/.cache/tool", "**", "7d", 4096}}}}, true}},
  };
  EXPECT_EQ(*f, want);
}

// Places an unknown key at each level: file, app, check, rule and target. Their values are of
// mixed types, including a nested object, to show that nothing about them is examined.
TEST(ParseRuleFile, IgnoresUnknownKeys) {
  auto f = ParseRuleFile(R"({
    "notes": {"anything": [1, 2]}, "type": "core",
    "app": {"id": "a", "homepage": 7, "detection": [{"type": "which", "value": "a", "why": null}]},
    "rules": [{"id": "r", "owner": false,
               "targets": {"linux": [{"path": "/p", "comment": ["x"]}]}}]
  })");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Type, "core");
  ASSERT_EQ(f->Rules.size(), 1u);
  EXPECT_EQ(f->Rules[0].Targets.at("linux"), (std::vector<Target>{Target{"/p", "", "", 0}}));
  EXPECT_EQ(f->App->Detection, (std::vector<Detection>{{"which", "", "a"}}));
}

// Null is tried in three roles: as a field's value, as a system's target list and as an element of
// "rules".
TEST(ParseRuleFile, NullLeavesDefaults) {
  auto f = ParseRuleFile(R"({
    "schema_version": null, "type": null, "category": null, "app": null,
    "rules": [{"id": "r", "name": null, "description": null, "risk": null, "permanent": null,
               "targets": {"linux": [{"path": "/p", "pattern": null, "max_age": null, "min_size": null}],
                           "darwin": null}},
              null]
  })");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->SchemaVersion, "");
  EXPECT_EQ(f->Category, "");
  // A null "app" must leave the optional unset, not hold an AppInfo with empty fields.
  EXPECT_FALSE(f->App.has_value());
  // The null element still counts as a rule; dropping it would shift the indexes used in messages.
  ASSERT_EQ(f->Rules.size(), 2u);
  const Rule& r = f->Rules[0];
  EXPECT_EQ(r.Name, "");
  EXPECT_FALSE(r.Permanent);
  EXPECT_EQ(r.Targets.at("linux"), (std::vector<Target>{Target{"/p", "", "", 0}}));
  // at() throws if the key is gone, so this also checks that "darwin" stayed in the map with an
  // empty list.
  EXPECT_TRUE(r.Targets.at("darwin").empty());
  EXPECT_EQ(f->Rules[1], Rule{});

  auto empty = ParseRuleFile(R"({"rules": null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Rules.empty());
}

// Messages are compared in full, so a change to the location format or to a type name fails here.
TEST(ParseRuleFile, RejectsWrongTypes) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Some cases put a valid element before the bad one, as in "rules[1]" and "linux[1]", to prove
  // the index is real and not a fixed 0. The values 1 and 1.5 separate "integer" from "number".
  // 9223372036854775808 has the right type but exceeds the signed range, so it gets its own
  // message.
  const Case cases[] = {
      {R"({"rules": "none"})", "rules: expected array, got string"},
      {R"({"schema_version": 1})", "schema_version: expected string, got integer"},
      {R"({"type": true})", "type: expected string, got boolean"},
      {R"({"category": ["a"]})", "category: expected string, got array"},
      {R"({"app": []})", "app: expected object, got array"},
      {R"({"app": {"name": 1}})", "app.name: expected string, got integer"},
      {R"({"app": {"detection": {}}})", "app.detection: expected array, got object"},
      {R"({"app": {"detection": [{"path": 2}]}})", "app.detection[0].path: expected string, got integer"},
      {R"({"app": {"detection": ["which"]}})", "app.detection[0]: expected object, got string"},
      {R"({"rules": [{}, 3]})", "rules[1]: expected object, got integer"},
      {R"({"rules": [{"id": 3}]})", "rules[0].id: expected string, got integer"},
      {R"({"rules": [{"risk": 1.5}]})", "rules[0].risk: expected string, got number"},
      {R"({"rules": [{"permanent": "true"}]})", "rules[0].permanent: expected boolean, got string"},
      {R"({"rules": [{"targets": []}]})", "rules[0].targets: expected object, got array"},
      {R"({"rules": [{"targets": {"linux": {}}}]})", "rules[0].targets.linux: expected array, got object"},
      {R"({"rules": [{"targets": {"linux": [{"path": "/p"}, {"min_size": "10"}]}}]})",
       "rules[0].targets.linux[1].min_size: expected integer, got string"},
      {R"({"rules": [{"targets": {"linux": [{"min_size": 1.5}]}}]})",
       "rules[0].targets.linux[0].min_size: expected integer, got number"},
      {R"({"rules": [{"targets": {"linux": [{"min_size": 9223372036854775808}]}}]})",
       "rules[0].targets.linux[0].min_size: integer out of range"},
      {R"({"rules": [{"targets": {"linux": [{"max_age": 30}]}}]})",
       "rules[0].targets.linux[0].max_age: expected string, got integer"},
      {R"([])", "rule file: expected object, got array"},
      {R"("text")", "rule file: expected object, got string"},
  };
  for (const Case& c : cases) {
    auto f = ParseRuleFile(c.json);
    // Stops at the first document that is wrongly accepted, because error() below needs a failed
    // result. A wrong message only records a failure and lets the remaining cases run.
    ASSERT_FALSE(f) << c.json;
    EXPECT_EQ(f.error().message(), c.message) << c.json;
  }
}

// The counterpart of the out-of-range case above: 9223372036854775807 is the largest int64_t and
// must load, which shows that the limit is inclusive.
TEST(ParseRuleFile, AcceptsFullSignedRange) {
  auto f = ParseRuleFile(R"({"rules": [{"targets": {"linux": [{"min_size": 9223372036854775807}]}}]})");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Rules[0].Targets.at("linux")[0].MinSize, INT64_MAX);
}

TEST(ParseRuleFile, RejectsMalformedText) {
  // In order: no text, an unclosed object, a bracket closed by the wrong character, two documents
  // in a row, a byte that is not valid UTF-8, and a cut-off literal.
  for (const char* text : {"", "{", "{\"rules\": [}", "{} {}", "{\"type\": \"\xff\"}", "nul"}) {
    auto f = ParseRuleFile(text);
    ASSERT_FALSE(f) << text;
    // The JSON library starts its messages with a "[json.exception" tag; callers should get the
    // text without it.
    EXPECT_THAT(f.error().message(), ::testing::Not(HasSubstr("[json.exception")));
    EXPECT_FALSE(f.error().message().empty());
  }
}

// Every prefix of a real rule file loads or fails cleanly.
TEST(ParseRuleFile, TruncatedFileNeverCrashes) {
  std::string_view full;
  for (const EmbeddedFile& e : EmbeddedRuleFiles()) {
    if (e.Path == "data/apps/ide_jetbrains.json") full = e.Data;
  }
  // Without the named file the loop would try only the empty text, and the count at the end would
  // fail without showing why.
  ASSERT_FALSE(full.empty());
  int parsed = 0;
  // The bound is inclusive so that the uncut file is tried as well as the empty prefix.
  for (size_t n = 0; n <= full.size(); ++n) {
    auto f = ParseRuleFile(full.substr(0, n));
    if (f) ++parsed;
  }
  // Only the whole file and the file without its final line end are complete.
  EXPECT_EQ(parsed, 2);
}

TEST(ToJson, OmitsEmptyOptionalKeysAndSortsTargets) {
  // The systems are given out of order and "darwin" has no targets: the output must be sorted and
  // keep "darwin" as []. The empty description is still written, while the bare Windows target
  // shrinks to its path.
  Rule r{.ID = "r", .Name = "R", .Description = "", .Risk = "safe",
         .Targets = {{"windows", {Target{"C:\\x", "", "", 0}}},
                     {"darwin", {}},
                     {"linux", {Target{"/a", "**", "30d", 10}}}},
         .Permanent = false};
  EXPECT_EQ(DumpJson(ToJson(r)),
            R"({"id":"r","name":"R","description":"","risk":"safe","targets":{)"
            R"("darwin":[],"linux":[{"path":"/a","pattern":"**","max_age":"30d","min_size":10}],)"
            R"("windows":[{"path":"C:\\x"}]}})");
  r.Permanent = true;
  // back() is the last member, so this checks the position of "permanent" as well as its value.
  EXPECT_EQ(ToJson(r).back(), true);

  RuleFile core;
  core.SchemaVersion = "1.0";
  core.Type = "core";
  core.Category = "system";
  EXPECT_EQ(DumpJson(ToJson(core)),
            R"({"schema_version":"1.0","type":"core","category":"system","rules":[]})");

  // Each check lacks one of the two optional values, so each must drop a different key.
  AppInfo app{.Name = "A", .ID = "a", .Detection = {{"which", "", "a"}, {"path_exists", "/p", ""}}};
  EXPECT_EQ(DumpJson(ToJson(app)),
            R"({"name":"A","id":"a","detection":[{"type":"which","value":"a"},)"
            R"({"type":"path_exists","path":"/p"}]})");
  // The keys that are not optional appear even in a default record.
  EXPECT_EQ(DumpJson(ToJson(AppInfo{})), R"({"name":"","id":"","detection":[]})");
}

TEST(ToJson, RoundTrips) {
  // The values are chosen to be easy to lose: non-ASCII text, backslashes, a rule without targets,
  // and targets that mix default and set fields. The empty category stays empty because parsing
  // alone does not fill it in.
  RuleFile f{
      .SchemaVersion = "1.0",
      .Type = "app",
      .Category = "",
      .App = AppInfo{"Ä app", "a", {{"program_exists", "", "x.exe"}}},
      .Rules = {Rule{"r1", "One", "desc — with dash", "advanced",
                     {{"windows", {Target{"%TEMP%\\x", "**/*", "", 0}}},
                      {"linux", {Target{"/t", "", "2h", 1}, Target{"/u", "*", "", 0}}}},
                     true},
                Rule{"r2", "Two", "", "other", {}, false}},
  };
  // Goes through dumped text rather than the Json value, so escaping and encoding are exercised
  // too.
  auto back = ParseRuleFile(DumpJson(ToJson(f)));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);
}

}  // namespace
}  // namespace tidyhawk::rules
