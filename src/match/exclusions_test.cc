// Exclusions spelled through links: a pattern's fixed part moved to its real
// location, and paths below a linked root looked at by their real location.
// The disk is a table here (either path style runs anywhere); the scan and
// clean tests over real links are in keep_linux_test.cc and in the services.
#include "match/exclusions.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/pathlex.h"

namespace tidyhawk::match {
namespace {

using platform::PathStyle;

const std::map<std::string, std::string> kVars = {
    {"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\U"}, {"APP", "/home/u/applink"}};

std::optional<std::string> env(std::string_view n) {
  auto it = kVars.find(std::string(n));
  return it == kVars.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The paths that exist, each with its real location.
RealPathFn disk(std::map<std::string, std::string> real) {
  return [real = std::move(real)](const std::string& p) -> std::optional<std::string> {
    auto it = real.find(p);
    return it == real.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Every folder of a POSIX home with ~/cachelink -> ~/.cache -> /data/cache
// and ~/applink -> /opt/app; every file below them exists.
const RealPathFn kHome = disk({
    {"/", "/"},
    {"/home", "/home"},
    {"/home/u", "/home/u"},
    {"/home/u/.cache", "/data/cache"},
    {"/home/u/cachelink", "/data/cache"},
    {"/home/u/cachelink/app", "/data/cache/app"},
    {"/home/u/cachelink/app/keep.db", "/data/cache/app/keep.db"},
    {"/home/u/plain", "/home/u/plain"},
    {"/home/u/applink", "/opt/app"},
    {"/home/u/odd", "/data/a,b{c}"},
    {"/home/u/pct", "/data/%x%"},
    {"/data", "/data"},
    {"/data/cache", "/data/cache"},
});

TEST(Exclusions, ResolveMovesTheFixedPartToItsRealLocation) {
  const struct {
    PathStyle style;
    const char* pattern;
    std::optional<std::string> want;  // nullopt: the place as written
  } cases[] = {
      // The whole path exists: its own real location.
      {PathStyle::kPosix, "~/cachelink/app/keep.db", "/data/cache/app/keep.db"},
      // Only a folder above exists: the names below it follow as written.
      {PathStyle::kPosix, "~/cachelink/new/keep.db", "/data/cache/new/keep.db"},
      {PathStyle::kPosix, "/home/u/.cache/app/x/y", "/data/cache/app/x/y"},
      // Glob syntax ends the fixed part; the rest follows as written.
      {PathStyle::kPosix, "~/cachelink/app/*.db", "/data/cache/app/*.db"},
      {PathStyle::kPosix, "~/.cache/a?p/**", "/data/cache/a?p/**"},
      {PathStyle::kPosix, "~/.cache/app{,/**}", "/data/cache/app{,/**}"},
      {PathStyle::kPosix, "%APP%/logs/**", "/opt/app/logs/**"},
      // What PatternFor writes for special characters reads as the characters.
      {PathStyle::kPosix, "/home/u/cachelink/a[*]b[,]c", "/data/cache/a[*]b[,]c"},
      {PathStyle::kPosix, "/home/u/cachelink/a\\*b/x", "/data/cache/a[*]b/x"},
      {PathStyle::kPosix, "/home/u/cachelink/[ab]/x", "/data/cache/[ab]/x"},
      // A real location whose names read as glob syntax or variables.
      {PathStyle::kPosix, "/home/u/odd/f", "/data/a[,]b[{]c[}]/f"},
      {PathStyle::kPosix, "/home/u/pct/f*", "*/data/%x%/f*"},
      // No link on the way, a pattern for any place, nothing that exists.
      {PathStyle::kPosix, "~/plain/x", std::nullopt},
      {PathStyle::kPosix, "/data/cache/app/keep.db", std::nullopt},
      {PathStyle::kPosix, "**/*.keep", std::nullopt},
      {PathStyle::kPosix, "/*/u/.cache/x", std::nullopt},
      {PathStyle::kPosix, "/nowhere/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = Exclusions::Resolve(c.pattern, c.style, env, kHome);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    if (*got) {
      EXPECT_TRUE(Exclusions::Check(**got));
    }
  }

  // Windows: either slash, case-blind; the same place in another case is no
  // other spelling.
  const RealPathFn win = disk({{"C:\\Link", "D:\\Real"}, {"C:\\Users\\U\\Docs", "c:\\users\\u\\docs"}});
  EXPECT_EQ(*Exclusions::Resolve("C:\\Link\\App\\**", PathStyle::kWindows, env, win), "D:/Real/App/**");
  EXPECT_EQ(*Exclusions::Resolve("~/Docs/a.txt", PathStyle::kWindows, env, win), std::nullopt);

  // Without real locations nothing moves; a pattern that does not expand
  // here, or a bad one, fails.
  EXPECT_EQ(*Exclusions::Resolve("~/cachelink/x", PathStyle::kPosix, env, {}), std::nullopt);
  EXPECT_FALSE(Exclusions::Resolve("%NOPE%/x", PathStyle::kPosix, env, kHome));
  EXPECT_FALSE(Exclusions::Resolve("relative/x", PathStyle::kPosix, env, kHome));
}

TEST(Exclusions, EverySpellingOfAPatternKeeps) {
  const struct {
    const char* name;
    std::vector<std::string> patterns;
    ResolvedPatterns saved;
    RealPathFn real;
    const char* path;  // as a scan reached it
    bool want;
  } cases[] = {
      {"through a link, found now", {"~/cachelink/app/keep.db"}, {}, kHome, "/data/cache/app/keep.db", true},
      {"through a link, as saved", {"~/cachelink/app/keep.db"}, {{"~/cachelink/app/keep.db", "/data/cache/app/keep.db"}},
       {}, "/data/cache/app/keep.db", true},
      {"as written still keeps", {"~/cachelink/app/keep.db"}, {}, kHome, "/home/u/cachelink/app/keep.db", true},
      {"without either spelling", {"~/cachelink/app/keep.db"}, {}, {}, "/data/cache/app/keep.db", false},
      {"a saved value that is no pattern", {"~/cachelink/app/keep.db"}, {{"~/cachelink/app/keep.db", "rel/x"}}, {},
       "/data/cache/app/keep.db", false},
      {"a saved value for another pattern", {"~/x"}, {{"~/cachelink/app/keep.db", "/data/cache/app/keep.db"}}, {},
       "/data/cache/app/keep.db", false},
      {"a neighbour is not kept", {"~/cachelink/app/keep.db"}, {}, kHome, "/data/cache/app/other.db", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = Exclusions::Compile(c.patterns, PathStyle::kPosix, env, nullptr, &c.saved, c.real);
    ASSERT_TRUE(ex.has_value()) << ex.error().message();
    EXPECT_EQ(ex->Excludes(c.path), c.want);
    Exclusions::Memo memo(*ex);
    EXPECT_EQ(memo.Excludes(c.path), c.want);
  }
}

TEST(Exclusions, PathsBelowALinkedRootAreAlsoMatchedWhereTheyReallyAre) {
  // Rule folders ~/.cache (a link to /data/cache) and ~/plain (none).
  const Exclusions::RootSpellings roots({"/home/u/.cache/", "/home/u/plain", "/home/u/.cache/app"},
                                        PathStyle::kPosix, kHome);
  EXPECT_FALSE(roots.empty());
  const struct {
    const char* path;
    const char* respelled;  // nullptr: no other spelling
  } spellings[] = {
      {"/home/u/.cache/app/keep.db", "/data/cache/app/keep.db"},
      {"/home/u/.cache", "/data/cache"},
      {"/home/u/plain/x", nullptr},
      {"/home/u/.cachex/y", nullptr},
      {"/elsewhere/y", nullptr},
  };
  for (const auto& s : spellings) {
    std::string out;
    EXPECT_EQ(roots.Respell(s.path, out), s.respelled != nullptr) << s.path;
    if (s.respelled) {
      EXPECT_EQ(out, s.respelled);
    }
  }

  auto ex = Exclusions::Compile({"/data/cache/app/keep.db", "/data/cache/gone{,/**}"}, PathStyle::kPosix, env);
  ASSERT_TRUE(ex.has_value());
  Exclusions::Memo memo(*ex);
  // Twice each: cold, then with the folders' verdicts remembered.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(memo.Excludes("/home/u/.cache/app/keep.db", roots));
    EXPECT_TRUE(memo.Excludes("/home/u/.cache/gone/deep/f", roots));
    EXPECT_FALSE(memo.Excludes("/home/u/.cache/app/other.db", roots));
    EXPECT_FALSE(memo.Excludes("/home/u/plain/keep.db", roots));
    EXPECT_FALSE(memo.Excludes("/home/u/.cache/app/keep.db"));  // by the path reached only
  }
  // Roots with no link have one spelling.
  EXPECT_TRUE(Exclusions::RootSpellings({"/home/u/plain"}, PathStyle::kPosix, kHome).empty());
  EXPECT_TRUE(Exclusions::RootSpellings({"/home/u/.cache"}, PathStyle::kPosix, {}).empty());
}

TEST(Exclusions, AFolderAtATimeAnswersAsTheWholePathDoes) {
  // Patterns of every shape: a fixed folder, names anywhere, a set that may
  // match "/", a folder's contents, braces, in both styles.
  const std::vector<std::string> posixPatterns = {
      "~/.cache/pip/**", "**/*.keep", "**/important-*.log", "**/a[/]b", "/data/cache/app/keep.db",
      "~/.cache/mozilla/**/startupCache/**", "~/projects/{x,y}/*.tmp", "**/{q,r}?.bin"};
  const std::vector<std::string> windowsPatterns = {"%USERPROFILE%\\AppData\\Temp\\keep\\**", "**/*.KEEP",
                                                    "C:/Data/*.db"};
  const struct {
    PathStyle style;
    const std::vector<std::string>* patterns;
    std::vector<std::string> roots;
    const char* folder;
    const char* name;
  } cases[] = {
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/pip/http/", "x"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/pipx/", "x"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/z/", "f.keep"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/z/", "important-1.log"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/z/a", "b"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/mozilla/p/startupCache/", "s"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/mozilla/p/", "startupCache"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/projects"}, "/home/u/projects/x/", "a.tmp"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/projects"}, "/home/u/projects/x/deep/", "a.tmp"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/projects"}, "/home/u/projects/", "q1.bin"},
      // Below a linked root: matched where it really is too.
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/app/", "keep.db"},
      {PathStyle::kPosix, &posixPatterns, {"/home/u/.cache"}, "/home/u/.cache/app/", "other.db"},
      {PathStyle::kPosix, &posixPatterns, {"/"}, "/", "f.keep"},
      {PathStyle::kWindows, &windowsPatterns, {}, "C:\\Users\\U\\AppData\\Temp\\Keep\\", "x"},
      {PathStyle::kWindows, &windowsPatterns, {}, "C:\\Users\\U\\AppData\\Temp\\", "a.keep"},
      {PathStyle::kWindows, &windowsPatterns, {}, "c:\\data\\", "A.DB"},
      {PathStyle::kWindows, &windowsPatterns, {}, "C:\\", "a.db"},
  };
  int kept = 0;
  for (const auto& c : cases) {
    std::string path = c.folder;
    if (!platform::IsSeparator(path.back(), c.style)) path.push_back('/');  // the folder may be given without one
    path += c.name;
    SCOPED_TRACE(path);
    auto ex = Exclusions::Compile(*c.patterns, c.style, env);
    ASSERT_TRUE(ex.has_value()) << ex.error().message();
    const Exclusions::RootSpellings roots(c.roots, c.style, c.style == PathStyle::kPosix ? kHome : RealPathFn());
    Exclusions::Memo whole(*ex), byFolder(*ex);
    const bool want = whole.Excludes(path, roots);
    kept += want;
    const std::optional<Exclusions::Memo::Folder> folder = byFolder.ForFolder(c.folder, roots);
    if (folder) {
      EXPECT_EQ(byFolder.ExcludesName(*folder, c.name), want);
    } else {
      EXPECT_EQ(byFolder.Excludes(path, roots), want);
    }
  }
  EXPECT_EQ(kept, 12);  // the table holds both answers
}

}  // namespace
}  // namespace tidyhawk::match
