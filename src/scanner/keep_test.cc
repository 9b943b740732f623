// Exclusions and age filters applied to real scans.
#include "scanner/keep.h"

#include <chrono>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "scanner/keep_internal.h"
#include "scanner/scanner.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::scanner {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;

// Compiles one pattern at a time against a fixed set of variables and asks whether a path is
// excluded. Style and variables are passed in, so the POSIX and Windows cases both run on either
// system and do not depend on the real home folder.
TEST(Exclusions, MatchPathsAndTheFoldersAboveThem) {
  const std::map<std::string, std::string> vars = {
      {"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\U"}, {"LOCALAPPDATA", "C:\\Users\\U\\AppData\\Local"}};
  // Stands in for the process environment. A name missing from the map gives nullopt, which is
  // what makes %NOPE% fail to expand further down.
  auto env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const struct {
    PathStyle style;
    const char* pattern;
    const char* path;
    bool want;
  } cases[] = {
      {PathStyle::kPosix, "~/.cache/pip/**", "/home/u/.cache/pip/wheels/a.whl", true},
      {PathStyle::kPosix, "~/.cache/pip/**", "/home/u/.cache/pipx/a", false},
      {PathStyle::kPosix, "~/.cache/pip", "/home/u/.cache/pip/deep/a", true},  // a folder keeps what it holds
      {PathStyle::kPosix, "**/*.keep", "/home/u/x/y.keep", true},
      {PathStyle::kPosix, "**/*.keep", "/home/u/x/y.keeper", false},
      {PathStyle::kPosix, "~/.cache/app/important.db", "/home/u/.cache/app/important.db", true},
      {PathStyle::kPosix, "~/.cache/app/important.db", "/home/u/.cache/app/Important.db", false},
      {PathStyle::kPosix, "/tmp/x/*", "/tmp/x/a/b", true},
      {PathStyle::kWindows, "%LOCALAPPDATA%\\App\\**", "c:\\users\\u\\appdata\\local\\app\\cache\\f", true},
      {PathStyle::kWindows, "~/Downloads/keep.zip", "C:\\Users\\U\\Downloads\\KEEP.zip", true},
      {PathStyle::kWindows, "C:/Temp/**", "C:\\Temp\\a", true},
      {PathStyle::kWindows, "**/*.keep", "D:\\x\\A.KEEP", true},
      {PathStyle::kWindows, "C:/Temp/**", "C:\\Tempo\\a", false},
  };
  for (const auto& c : cases) {
    auto ex = Exclusions::Compile({c.pattern}, c.style, env);
    ASSERT_TRUE(ex.has_value()) << c.pattern << ": " << ex.error().message();
    EXPECT_EQ(ex->Excludes(c.path), c.want) << c.pattern << " vs " << c.path;
    // The remembering form agrees, asked once cold and once with every
    // folder's verdict already known.
    Exclusions::Memo memo(*ex);
    // A Memo refers to one compiled set of exclusions, so each case gets a new one; a verdict
    // remembered from another pattern must not leak in.
    EXPECT_EQ(memo.Excludes(c.path), c.want) << c.pattern << " vs " << c.path;
    EXPECT_EQ(memo.Excludes(c.path), c.want) << c.pattern << " vs " << c.path;
  }
  // Bad patterns, and ones whose expansion fails, name the pattern.
  for (const char* bad : {"", "a/b", "~/[x", "%NOPE%/x"}) {
    // The four fail for different reasons: empty, relative, an unclosed bracket, and a variable
    // that is not set.
    auto ex = Exclusions::Compile({bad}, PathStyle::kPosix, env);
    ASSERT_FALSE(ex.has_value()) << bad;
    EXPECT_NE(ex.error().message().find(fmt::format("exclusion \"{}\"", bad)), std::string::npos)
        << ex.error().message();
  }
  // Asked to, one that cannot be expanded here is left out with its reason.
  std::vector<std::string> left;
  // With a list to report into, a variable that is not set no longer fails the whole set: Compile
  // succeeds, the other pattern still works, and the list receives one message for the dropped
  // one.
  auto some = Exclusions::Compile({"%NOPE%/x", "**/*.keep"}, PathStyle::kPosix, env, &left);
  ASSERT_TRUE(some.has_value());
  EXPECT_TRUE(some->Excludes("/a/b.keep"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("exclusion \"%NOPE%/x\" left out"), std::string::npos) << left[0];
}

// The pattern made to keep one path keeps that path (or, for a folder, the
// folder and what it holds) and nothing beside it, however the names read as
// glob syntax, whatever the environment would put in for a %VARIABLE%.
TEST(Exclusions, PatternForKeepsExactlyThePathOrItsFolder) {
  // x and v are set on purpose. If PatternFor left %x% as it was, Compile would put /elsewhere
  // into /home/u/%x%/f and the real file would no longer be kept.
  const std::map<std::string, std::string> vars = {
      {"HOME", "/home/u"}, {"x", "/elsewhere"}, {"USERPROFILE", "C:\\Users\\U"}, {"v", "C:\\Other"}};
  auto env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const PathStyle P = PathStyle::kPosix, W = PathStyle::kWindows;
  const struct {
    PathStyle style;
    const char* path;
    bool folder;
    std::vector<std::string> kept, notKept;
  } cases[] = {
      {P, "/home/u/my file.txt", false, {"/home/u/my file.txt"}, {"/home/u/my file.txt2", "/home/u/my  file.txt", "/home/u"}},
      {P, "/home/u/a*b", false, {"/home/u/a*b"}, {"/home/u/ab", "/home/u/axxb", "/home/u/a*b2"}},
      {P, "/home/u/a?b", false, {"/home/u/a?b"}, {"/home/u/axb", "/home/u/a\\b"}},
      {P, "/home/u/[ab]", false, {"/home/u/[ab]"}, {"/home/u/a", "/home/u/b", "/home/u/[ab"}},
      {P, "/home/u/a]b", false, {"/home/u/a]b"}, {"/home/u/ab", "/home/u/a"}},
      {P, "/home/u/{a,b}", false, {"/home/u/{a,b}"}, {"/home/u/a", "/home/u/b", "/home/u/{a"}},
      {P, "/home/u/x,y}", false, {"/home/u/x,y}"}, {"/home/u/x", "/home/u/y}"}},
      {P, "/home/u/back\\slash", false, {"/home/u/back\\slash"}, {"/home/u/backslash", "/home/u/back/slash"}},
      {P, "/home/u/[!a-z]", false, {"/home/u/[!a-z]"}, {"/home/u/1", "/home/u/["}},
      {P, "/home/u/%x%/f", false, {"/home/u/%x%/f"}, {"/home/u/elsewhere/f", "/elsewhere/f", "/other/home/u/%x%/f"}},
      {P, "/home/u/100%", false, {"/home/u/100%"}, {"/home/u/100"}},
      // A folder: itself and all below, never a sibling that starts alike.
      {P, "/home/u/foo/a b.txt", true,
       {"/home/u/foo", "/home/u/foo/a b.txt", "/home/u/foo/other", "/home/u/foo/deep/er"},
       {"/home/u/foo2", "/home/u/foo2/a b.txt", "/home/u/fo", "/home/u", "/home/u/bar/foo"}},
      {P, "/home/u/f{o,o}[1]*, ?/x", true, {"/home/u/f{o,o}[1]*, ?", "/home/u/f{o,o}[1]*, ?/y/z"},
       {"/home/u/fo1", "/home/u/fo[1]*, ?", "/home/u/f{o,o}[1]*, ?2/x", "/home/u/f{o,o}[1]x, ?"}},
      {P, "/home/u/%x%/%x%/f", true, {"/home/u/%x%/%x%", "/home/u/%x%/%x%/g"}, {"/home/u/%x%", "/elsewhere/f"}},
      {P, "/top", true, {"/", "/a/b"}, {}},
      // Windows: case-blind, either slash, "\" a separator.
      {W, "C:\\Users\\Me\\My File [1].txt", false, {"c:/users/me/my file [1].TXT", "C:\\Users\\Me\\My File [1].txt"},
       {"C:\\Users\\Me\\My File 1.txt", "C:\\Users\\Me\\My File [1].txt2", "C:\\Users\\Me"}},
      {W, "C:\\Users\\Me\\a{b,c}", false, {"C:\\Users\\ME\\A{B,C}"}, {"C:\\Users\\Me\\ab", "C:\\Users\\Me\\ac"}},
      {W, "c:/users/me/x,y", false, {"C:\\Users\\Me\\X,Y"}, {"C:\\Users\\Me\\x", "C:\\Users\\Me\\y"}},
      {W, "C:\\Users\\Me\\%v%\\f", false, {"c:\\users\\me\\%V%\\f"}, {"C:\\Other\\f", "C:\\Users\\Me\\C:\\Other\\f"}},
      {W, "\\\\host\\share\\a*b", false, {"\\\\HOST\\share\\a*b"}, {"\\\\host\\share\\axb", "\\\\host\\share\\ab"}},
      {W, "C:\\Users\\Me\\Foo\\a.txt", true, {"c:\\users\\me\\FOO", "C:\\Users\\Me\\Foo\\sub\\b", "C:/Users/Me/Foo/a.txt"},
       {"C:\\Users\\Me\\Foo2", "C:\\Users\\Me\\Foo2\\b", "C:\\Users\\Me", "D:\\Users\\Me\\Foo"}},
      {W, "C:\\Users\\Me\\[Foo]{1}\\a.txt", true, {"C:\\Users\\Me\\[foo]{1}", "C:\\Users\\Me\\[Foo]{1}\\b"},
       {"C:\\Users\\Me\\F", "C:\\Users\\Me\\[Foo]{1}2"}},
      {W, "C:\\a.txt", true, {"C:\\", "c:\\x\\y"}, {"D:\\x"}},
  };
  for (const auto& c : cases) {
    // The pattern must be made and compiled with the same style, since a backslash is part of a
    // name in one and a separator in the other.
    const std::string pattern = Exclusions::PatternFor(c.path, c.folder, c.style);
    SCOPED_TRACE(fmt::format("{} -> {}", c.path, pattern));
    // A generated pattern has to pass the same check as a typed one, besides compiling.
    EXPECT_TRUE(Exclusions::Check(pattern));
    auto ex = Exclusions::Compile({pattern}, c.style, env);
    ASSERT_TRUE(ex.has_value()) << ex.error().message();
    for (const auto& p : c.kept) EXPECT_TRUE(ex->Excludes(p)) << p;
    for (const auto& p : c.notKept) EXPECT_FALSE(ex->Excludes(p)) << p;
    // The kept list may spell the file differently, as with C:\Users\Me\X,Y for c:/users/me/x,y,
    // so the path exactly as given is tried as well.
    if (!c.folder) {
      EXPECT_TRUE(ex->Excludes(c.path));
    }
  }
  // Plain names read as they are written.
  EXPECT_EQ(Exclusions::PatternFor("/home/u/a b.txt", false, P), "/home/u/a b.txt");
  EXPECT_EQ(Exclusions::PatternFor("/home/u/foo/a b.txt", true, P), "/home/u/foo{,/**}");
  // A set holding only the star matches a literal star, so axxb is not caught.
  EXPECT_EQ(Exclusions::PatternFor("/home/u/a*b", false, P), "/home/u/a[*]b");
  // Windows patterns come out with forward slashes, yet they match paths written with either
  // slash.
  EXPECT_EQ(Exclusions::PatternFor("C:\\Users\\Me\\Foo\\a.txt", true, W), "C:/Users/Me/Foo{,/**}");
}

// Builds a rule with a single target, filed under the key of the running system. The scan must be
// asked for that same key to find the target. The id doubles as the name.
rules::Rule rule(std::string id, std::string path) {
  rules::Rule r;
  r.ID = id;
  r.Name = id;
  r.Risk = "safe";
  rules::Target t;
  t.Path = std::move(path);
  r.Targets[platform::OSKey()] = {t};
  return r;
}

// Searches all categories, because the rules built here set none. The reference points into r, so
// r must outlive it. A missing id throws, which fails the test with the rule's name instead of
// going on with a null line.
const RuleSummary& line(const ScanResult& r, const std::string& id) {
  for (const auto& [_, lines] : r.Categories)
    for (const auto& l : lines)
      if (l.RuleID == id) return l;
  throw std::runtime_error("no line " + id);
}

TEST(Keep, ScanLeavesOutExcludedAndYoungFilesAndCountsThem) {
  testsupport::TempDir home("th-keep");
  testsupport::ScopedEnv h("HOME", home.str());
  // The home folder is set under both names so that ~ leads into the scratch folder on Linux and
  // on Windows alike.
  testsupport::ScopedEnv up("USERPROFILE", home.str());
  home.file(".cache/pip/a", 10);
  home.file(".cache/pip/sub/b", 20);
  home.file(".cache/app/important.db", 5);
  home.file(".cache/app/x.keep", 7);
  home.file(".cache/app/other", 3);
  home.file(".cache/top", 1);
  home.file("logs/old", 100);
  home.file("logs/new", 50);
  home.file("plain/f", 2);
  // The files are 20 days and 1 day old against a limit of 10 days. KeepSettings.Now stays 0, so
  // the scan reads the clock itself a little later; the wide margins keep that delay from
  // mattering.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(home / "logs/old", now - std::chrono::hours(24 * 20));
  fs::last_write_time(home / "logs/new", now - std::chrono::hours(24));

  // Exclusions hold for every rule, while an age limit belongs to one rule id. All three patterns
  // hit files of the cache rule only.
  auto ex = Exclusions::Compile({"~/.cache/pip/**", "**/*.keep", "~/.cache/app/important.db"});
  ASSERT_TRUE(ex.has_value()) << ex.error().message();
  auto keep = std::make_shared<KeepSettings>();
  keep->Exclude = std::move(*ex);
  keep->MinAgeDays = {{"logs", 10}, {"cache", 0}};  // 0 filters nothing
  Engine engine;
  engine.WithKeep(keep);
  auto scan = engine.Scan(Context::Background(),
                          {rule("cache", "~/.cache"), rule("logs", "~/logs"), rule("plain", "~/plain")}, {},
                          platform::OSKey(), nullptr);
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  const ScanResult& r = *scan->Summary;

  // Of the six cache files, other (3 bytes) and top (1) stay, giving 4. The two under pip,
  // important.db and x.keep are left out: 10 + 20 + 5 + 7 = 42.
  const RuleSummary& cache = line(r, "cache");
  EXPECT_EQ(cache.FileCount, 2);
  EXPECT_EQ(cache.TotalSize, 4);
  EXPECT_EQ(cache.Excluded.FileCount, 4);
  EXPECT_EQ(cache.Excluded.TotalSize, 42);
  // An age of 0 leaves the field unset instead of storing 0, which also keeps it out of the JSON.
  EXPECT_FALSE(cache.MinAgeDays);
  std::vector<std::string> offered;
  for (const auto& f : scan->Files.at("cache").Files) offered.push_back(f.Path);
  // Sorted by name so that the comparison does not depend on the order the scan lists files in.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{home / ".cache/app/other", home / ".cache/top"}));

  // logs/new is dropped for its age, so it is missing from the count and size here. ApplyKeep adds
  // only files matched by an exclusion to Excluded, not young ones.
  const RuleSummary& logs = line(r, "logs");
  EXPECT_EQ(logs.FileCount, 1);
  EXPECT_EQ(logs.TotalSize, 100);
  EXPECT_EQ(logs.MinAgeDays, 10);
  // The overall total is taken after filtering: two cache files, one log and plain/f.
  EXPECT_EQ(r.TotalFiles, 2 + 1 + 1);

  // The JSON: "excluded" always, "minAgeDays" only when set.
  const Json plain = line(r, "plain");
  // Nothing was left out of this rule, and the object is still written, with zeros.
  EXPECT_EQ(plain.at("excluded"), Json::parse(R"({"fileCount":0,"totalSize":0})"));
  EXPECT_FALSE(plain.contains("minAgeDays"));
  const Json jc = cache;
  EXPECT_EQ(jc.at("excluded"), Json::parse(R"({"fileCount":4,"totalSize":42})"));
  EXPECT_EQ(Json(logs).at("minAgeDays"), 10);
  // Reading the JSON back must restore both the age limit and the excluded totals, not just write
  // them.
  RuleSummary back = Json(logs).get<RuleSummary>();
  EXPECT_EQ(back.MinAgeDays, 10);
  EXPECT_EQ(Json(cache).get<RuleSummary>().Excluded.TotalSize, 42);
}

}  // namespace
}  // namespace tidyhawk::scanner
