// The keep settings: exclusions and age filters in the file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "config/config.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

// Runs the keep settings through the JSON codec and, at the end, through a real file. Text goes in
// by Decode, or by FromJson over a filled base where it matters what a key does to existing
// values, and comes back out by Encode. Bad exclusions and ages must fail with a telling message,
// while bad resolved spellings must vanish without an error. The tests share no state; each builds
// its own config.
TEST(ConfigKeepTest, FileWithoutTheKeysReadsAndWritesAsBefore) {
  const std::string old = R"({
  "disabled_rules": [
    "a"
  ],
  "skip_confirm": true,
  "log_retention_days": 7,
  "max_scan_parallel": 2
})";
  auto c = Decode(old);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->Exclusions.empty());
  EXPECT_TRUE(c->MinAgeDays.empty());
  // Compares the whole text, so key order, indent, the missing final line feed and the absence of
  // both empty keep settings are all held fixed.
  EXPECT_EQ(Encode(*c), old);
}

TEST(ConfigKeepTest, RoundTripKeepsKeysAfterTheOldOnes) {
  UserConfig c;
  c.Exclusions = {"~/.cache/pip/**", "**/*.keep", "/home/u/.cache/app/important.db", "%LOCALAPPDATA%\\App\\**"};
  // An age of 0 is an entry of its own and must survive the round trip, unlike a rule that isn't
  // listed.
  c.MinAgeDays = {{"trash", 30}, {"thumbnails", 0}};
  const std::string text = Encode(c);
  // find gives npos, the largest value, for a key that isn't there, so these two lines settle the
  // order; that both settings were written is shown by the equality after decoding.
  EXPECT_LT(text.find("max_scan_parallel"), text.find("\"exclusions\""));
  EXPECT_LT(text.find("\"exclusions\""), text.find("\"min_age_days\""));
  auto back = Decode(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, c);
  // Null spells out empty.
  auto cleared = FromJson(Json::parse(R"({"exclusions": null, "min_age_days": null})"), c);
  // The base c holds four exclusions and two ages, so empty results mean that null cleared them
  // instead of keeping the base's values.
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->Exclusions.empty());
  EXPECT_TRUE(cleared->MinAgeDays.empty());
}

TEST(ConfigKeepTest, BadValuesFailNamingTheCause) {
  const struct {
    const char* text;
    const char* want;  // part of the message
  } cases[] = {
      {R"({"exclusions": "~/x"})", "\"exclusions\": want array of strings"},
      {R"({"exclusions": [1]})", "want array of strings"},
      {R"({"exclusions": [""]})", "empty pattern"},
      {R"({"exclusions": ["relative/path"]})", "not a full path"},
      {R"({"exclusions": ["~/a/[b"]})", "bad pattern"},
      {R"({"exclusions": ["~/a/{b,c"]})", "bad pattern"},
      {R"({"min_age_days": 3})", "want object of rule ids to whole days"},
      {R"({"min_age_days": {"trash": -1}})", "out of range"},
      {R"({"min_age_days": {"trash": 36501}})", "out of range"},
      {R"({"min_age_days": {"trash": 1.5}})", "is not an integer"},
      {R"({"min_age_days": {"trash": "3"}})", "min_age_days.trash"},
      {R"({"min_age_days": {"": 3}})", "empty rule id"},
  };
  // The ages -1 and 36501 each lie one step outside the range 0 to kMaxMinAgeDays (36500).
  for (const auto& c : cases) {
    auto got = Decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << c.text << " -> " << got.error().message();
  }
}

// The spellings of the exclusions at their real location sit right after
// the list; whatever cannot be used of them is dropped, never refused (they
// are worked out again on the next save).
TEST(ConfigKeepTest, ResolvedSpellingsAreKeptBesideTheListAndOddOnesDropped) {
  UserConfig c;
  c.Exclusions = {"~/link/a", "**/*.keep"};
  c.ExclusionsResolved = {{"~/link/a", "/real/a"}};
  const std::string text = Encode(c);
  EXPECT_NE(text.find(R"("exclusions_resolved": {
    "~/link/a": "/real/a"
  })"),
            std::string::npos)
      << text;
  // The closing quote belongs to the search: without it, "exclusions" would also match the start
  // of "exclusions_resolved".
  EXPECT_LT(text.find("\"exclusions\""), text.find("\"exclusions_resolved\""));
  auto back = Decode(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, c);

  const struct {
    const char* resolved;
    std::map<std::string, std::string> want;
  } cases[] = {
      {R"({"~/link/a": "/real/a"})", {{"~/link/a", "/real/a"}}},
      {R"("/real/a")", {}},
      {R"([["~/link/a", "/real/a"]])", {}},
      {"null", {}},
      {R"({"~/link/a": 5})", {}},
      {R"({"~/link/a": "relative"})", {}},
      {R"({"~/link/a": "/real/[a"})", {}},
      {R"({"~/not/listed": "/real/b", "~/link/a": "/real/a"})", {{"~/link/a", "/real/a"}}},
  };
  for (const auto& k : cases) {
    // Doubled braces come out of fmt as single ones and the lone {} takes the case's text, so
    // "null" gives {"exclusions": ["~/link/a"], "exclusions_resolved": null}.
    auto got = Decode(fmt::format(R"({{"exclusions": ["~/link/a"], "exclusions_resolved": {}}})", k.resolved));
    ASSERT_TRUE(got.has_value()) << k.resolved << ": " << got.error().message();
    EXPECT_EQ(got->ExclusionsResolved, k.want) << k.resolved;
  }
  // A pattern taken off the list takes its other spelling with it.
  auto fewer = FromJson(Json::parse(R"({"exclusions": ["**/*.keep"]})"), c);
  // The JSON doesn't mention exclusions_resolved, so c's entry for ~/link/a could only come from
  // the base; it must go because the new list lacks that pattern.
  ASSERT_TRUE(fewer.has_value());
  EXPECT_TRUE(fewer->ExclusionsResolved.empty());
}

TEST(ConfigKeepTest, StoreRefusesNothingItCanRead) {
  testsupport::TempDir dir("keepcfg");
  Store store(dir / "config.json");
  UserConfig c;
  c.Exclusions = {"**/*.keep"};
  c.MinAgeDays = {{"trash", 14}};
  ASSERT_TRUE(store.Save(c).has_value());
  auto loaded = store.Load();
  EXPECT_FALSE(loaded.Err);
  // Compared field by field because Save also works out ExclusionsResolved, which c leaves empty.
  EXPECT_EQ(loaded.Config.Exclusions, c.Exclusions);
  EXPECT_EQ(loaded.Config.MinAgeDays, c.MinAgeDays);
}

}  // namespace
}  // namespace tidyhawk::config
