// The page's language in the file: "system" unless the user picked one.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

// Checks how the language setting is read, written and refused. Decode and Encode show that the
// default stays out of the text, a Store shows that a chosen language survives saving and loading,
// and FromJson over a base shows when the earlier choice stays. Refusals are compared by their
// full message.
TEST(ConfigLanguageTest, SystemIsTheDefaultAndIsNotWritten) {
  const std::string old = R"({
  "disabled_rules": [],
  "skip_confirm": false,
  "log_retention_days": 30,
  "max_scan_parallel": 0
})";
  auto c = Decode(old);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Language, "system");
  EXPECT_EQ(Encode(*c), old);
  // Spelled out, it reads the same and is still left out on writing.
  auto spelled = Decode(R"({"language": "system"})");
  ASSERT_TRUE(spelled.has_value());
  // The input names only the language, so the other values are the defaults, the very ones that
  // old spells out.
  EXPECT_EQ(Encode(*spelled), old);
}

TEST(ConfigLanguageTest, ChosenLanguageRoundTripsAsTheLastKey) {
  testsupport::TempDir dir("langcfg");
  Store store(dir / "config.json");
  for (const char* lang : {"en", "ro"}) {
    UserConfig c;
    // Puts an optional key into the output, so that language has to come after it too and not just
    // after the four fixed keys.
    c.MinAgeDays = {{"trash", 3}};
    c.Language = lang;
    ASSERT_TRUE(store.Save(c).has_value());
    auto loaded = store.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err->message();
    EXPECT_EQ(loaded.Config, c);
    const Json j = ToJson(c);
    EXPECT_EQ(j.items().begin().key(), "disabled_rules");
    std::string last;
    // Each pass overwrites last, leaving the final key in the order written. The schedule and the
    // trash days would follow language, but at their defaults they are left out.
    for (const auto& [k, v] : j.items()) last = k;
    EXPECT_EQ(last, "language");
    EXPECT_EQ(j["language"], lang);
  }
  // A key left out or null keeps the base's language, as with the other values.
  UserConfig base;
  // A base other than "system" tells keeping the base's value apart from falling back to the
  // default.
  base.Language = "ro";
  for (const char* text : {"{}", R"({"language": null})", R"({"skip_confirm": true})"}) {
    auto got = FromJson(Json::parse(text), base);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(got->Language, "ro") << text;
  }
}

TEST(ConfigLanguageTest, OtherValuesAreRefusedNamingTheKey) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"language": "fr"})", R"(language: must be "system", "en" or "ro")"},
      {R"({"language": "EN"})", R"(language: must be "system", "en" or "ro")"},
      {R"({"language": ""})", R"(language: must be "system", "en" or "ro")"},
      {R"({"language": "ro-RO"})", R"(language: must be "system", "en" or "ro")"},
      {R"({"language": 1})", R"(cannot use number value for "language": want string)"},
      {R"({"language": ["en"]})", R"(cannot use array value for "language": want string)"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // An unknown string and a value of the wrong type have different messages; "EN" falls under
    // the first, since case counts.
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tidyhawk::config
