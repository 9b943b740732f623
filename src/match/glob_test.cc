/*
 * Runs compiled patterns against candidates with known answers. Two tables share one parameterized
 * test that lower-cases both sides: the first goes through the syntax element by element, the
 * second uses whole path patterns. Separate tests cover refused patterns, the depth limit, state
 * sets of more than one word, and the lower-casing on which the tables rely.
 */
#include "match/glob.h"

#include <gtest/gtest.h>

#include "match/casefold.h"

namespace tidyhawk::match {
namespace {

struct GlobCase {
  const char* pattern;
  const char* candidate;
  bool match;
};

// Candidates are lower-cased as the walker does before matching.
class GlobTable : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTable, Matches) {
  const GlobCase& c = GetParam();
  auto g = Glob::Compile(Lower(c.pattern));
  // Stops the case here on a compile error, since g then holds no pattern to match with.
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->Match(Lower(c.candidate)), c.match) << c.pattern << " vs " << c.candidate;
}

INSTANTIATE_TEST_SUITE_P(
    Elements, GlobTable,
    testing::Values(
        // * : any run without "/"
        GlobCase{"*", "", true}, GlobCase{"*", "abc", true}, GlobCase{"*", "a/b", false},
        GlobCase{"a*c", "ac", true}, GlobCase{"a*c", "abbc", true}, GlobCase{"a*c", "ab/c", false},
        // ** : any run, "/" included
        GlobCase{"**", "", true}, GlobCase{"**", "a/b/c", true}, GlobCase{"a**c", "a/b/c", true},
        GlobCase{"a**", "a", true},
        // ? : one character other than "/"
        GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
        GlobCase{"a?c", "a/c", false}, GlobCase{"?", "é", true}, GlobCase{"??", "é", false},
        // [...] and [!...]: one character of (not of) the set, "/" possible
        GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[a-c]x", "cx", true},
        GlobCase{"[a-c]x", "dx", false}, GlobCase{"a[/]b", "a/b", true}, GlobCase{"[!abc]", "d", true},
        GlobCase{"[!abc]", "a", false}, GlobCase{"a[!x]b", "a/b", true}, GlobCase{"[é-ê]", "ê", true},
        GlobCase{"[\\]]", "]", true}, GlobCase{"[a-]", "-", true},
        // {a,b}: alternatives, each itself a pattern, nesting allowed
        GlobCase{"{a,b}", "a", true}, GlobCase{"{a,b}", "b", true}, GlobCase{"{a,b}", "c", false},
        GlobCase{"x.{log,txt}", "x.txt", true}, GlobCase{"{*.log,**/*.gz}", "d/x.gz", true},
        GlobCase{"{*.log,**/*.gz}", "d/x.log", false}, GlobCase{"{a,{b,c}d}", "cd", true},
        GlobCase{"{,x}y", "y", true},
        // \x : x literally
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"\\?\\[", "?[", true},
        // other characters stand for themselves; "," and "}" outside braces too
        GlobCase{"a,b}", "a,b}", true}, GlobCase{"abc", "abd", false}, GlobCase{"abc", "ab", false}));

INSTANTIATE_TEST_SUITE_P(
    Catalogue, GlobTable,
    testing::Values(
        // "**/" needs at least one folder: nothing directly in the root.
        GlobCase{"**/*", "b.txt", false}, GlobCase{"**/*", "a/b.txt", true}, GlobCase{"**/*", "a/b/c.txt", true},
        GlobCase{"**/*.log", "x.log", false}, GlobCase{"**/*.log", "d/x.log", true},
        GlobCase{"**/*.log", "d/x.log.1", false}, GlobCase{"**/*.log.*", "d/x.log.1", true},
        GlobCase{"**/cache2/**", "p/cache2/entries/A", true}, GlobCase{"**/cache2/**", "cache2/entries/a", false},
        GlobCase{"**/cache2/**", "p/cache2x/a", false}, GlobCase{"**/cache2/**", "a/b/cache2/", true},
        GlobCase{"**/log/**/*", "idea/log/x/y.txt", true}, GlobCase{"**/log/**/*", "idea/log/y.txt", false},
        GlobCase{"History*", "History", true}, GlobCase{"History*", "History-journal", true},
        GlobCase{"History*", "sub/History", false}, GlobCase{"*.log", "A.LOG", true},
        GlobCase{"*.log", "sub/a.log", false}, GlobCase{"LastSession.plist", "lastsession.PLIST", true},
        // Case-blind beyond ASCII: both sides go through full lower-casing.
        GlobCase{"ÉTÉ*", "été.txt", true}, GlobCase{"**/ΣΟΦΙΑ/*", "a/σοφια/b", true},
        GlobCase{"straße", "STRASSE", false}, GlobCase{"*", "\xff\xfe", true},
        GlobCase{"?", "\xff", true}, GlobCase{"a?b", "a\xff\xfe" "b", false}));

TEST(Glob, RejectsMalformedPatterns) {
  // The ones that end early stop inside a class, a brace group or an escape; "[]" is an empty set
  // and "[z-a]" a reversed range.
  for (const char* bad : {"[abc", "[!", "[]", "[z-a]", "{a,b", "a{", "abc\\", "[a\\"}) {
    auto g = Glob::Compile(bad);
    ASSERT_FALSE(g) << bad;
    EXPECT_NE(g.error().message().find("bad pattern"), std::string::npos) << g.error().message();
  }
  std::string many;
  for (int i = 0; i < 11; ++i) many += "{a,b}";  // 2^11 alternatives
  EXPECT_FALSE(Glob::Compile(many));
}

// Classes count when they can match "/", so "[!a]x" gives 1. With braces the deepest alternative
// decides: "{a,b/c/d}" gives 2, and "**" in one branch makes the whole pattern unbounded.
TEST(Glob, MaxSeparatorsBoundsTheDepth) {
  struct {
    const char* pattern;
    int seps;
  } cases[] = {{"*.log", 0}, {"History*", 0}, {"a/b/*", 2}, {"[/]x", 1}, {"[!a]x", 1},
               {"{a,b/c/d}", 2}, {"**/*", -1}, {"x/{a,**}", -1}, {"?", 0}};
  for (const auto& c : cases) {
    auto g = Glob::Compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->MaxSeparators(), c.seps) << c.pattern;
  }
}

// The 100 groups of three tokens and the final "**" make 301 tokens, so with the accepting state
// the set takes five words.
TEST(Glob, LongPatternsSpanSeveralWords) {
  std::string pattern, candidate;
  for (int i = 0; i < 100; ++i) {
    pattern += "a*/";
    candidate += "abc/";
  }
  pattern += "**";
  candidate += "z/y";
  auto g = Glob::Compile(pattern);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->Match(candidate));
  // Without the first "abc/" there are 99 groups left, and the hundredth "a" of the pattern meets
  // "z".
  EXPECT_FALSE(g->Match(candidate.substr(4)));
}

TEST(Casefold, LowersFullUnicodeAndKeepsInvalidBytes) {
  EXPECT_EQ(Lower("ABC/Déf"), "abc/déf");
  EXPECT_EQ(Lower("ÀÉÎÕÜ"), "àéîõü");
  EXPECT_EQ(Lower("ΑΒΓ"), "αβγ");
  EXPECT_EQ(Lower("İ"), "i\xcc\x87");  // one character becomes two
  // Bytes that are not valid UTF-8 stay unchanged, also a lead byte cut off at the end, while the
  // letters around them are lowered.
  EXPECT_EQ(Lower("A\xffZ\xc3"), "a\xffz\xc3");
}

}  // namespace
}  // namespace tidyhawk::match
