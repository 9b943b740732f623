// The unattended-cleaning settings in the file: written only when set, read
// back as written, and refused with the key named when malformed.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

// Both comparisons with old are byte for byte, so the two-space indent, the key order and the
// missing final newline are all part of what Encode has to keep.
TEST(ConfigScheduleTest, AbsentUntilSetAndOldFilesStayAsTheyWere) {
  const std::string old = R"({
  "disabled_rules": [],
  "skip_confirm": false,
  "log_retention_days": 30,
  "max_scan_parallel": 0
})";
  auto c = Decode(old);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_FALSE(c->Schedule.has_value());
  EXPECT_EQ(Encode(*c), old);
  // null reads as nothing scheduled.
  auto nulled = Decode(R"({"schedule": null})");
  ASSERT_TRUE(nulled.has_value());
  EXPECT_FALSE(nulled->Schedule.has_value());
  EXPECT_EQ(Encode(*nulled), old);
}

TEST(ConfigScheduleTest, RoundTripsThroughTheFileAsTheLastKey) {
  testsupport::TempDir dir("schedcfg");
  Store store(dir / "config.json");
  // The cases set the period alone, the threshold alone and both together. 1 and 99 are the ends
  // of the accepted range; 0 and 100 are refused in the test below.
  const ScheduleSettings cases[] = {
      {std::string("day"), std::nullopt, {}},
      {std::string("week"), 10, {"thumbnails", "system_caches"}},
      {std::nullopt, 99, {"pip_cache"}},
      {std::string("month"), 1, {}},
  };
  for (const auto& s : cases) {
    UserConfig c;
    c.Language = "ro";
    c.Schedule = s;
    ASSERT_TRUE(store.Save(c).has_value());
    auto loaded = store.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err->message();
    EXPECT_EQ(loaded.Config, c);
    // The loop leaves the last key visited in last, which gives the file's order only as long as
    // Json keeps its keys in the order they were added.
    const Json j = ToJson(c);
    std::string last;
    for (const auto& [k, v] : j.items()) last = k;
    EXPECT_EQ(last, "schedule");
    // A half that is not set is still written, as null: the third case has no period, so its
    // "every" is null beside a threshold of 99.
    EXPECT_EQ(j["schedule"]["every"], s.Every ? Json(*s.Every) : Json(nullptr));
    EXPECT_EQ(j["schedule"]["free_below_percent"], s.FreeBelowPercent ? Json(*s.FreeBelowPercent) : Json(nullptr));
    EXPECT_EQ(j["schedule"]["rules"], Json(s.Rules));
  }
}

TEST(ConfigScheduleTest, BadValuesAreRefusedNamingTheKey) {
  // want is only a part of the message, looked for anywhere in it. The last two cases are well
  // formed but set neither a period nor a threshold, and rules alone do not make a schedule.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"schedule": "daily"})", "\"schedule\""},
      {R"({"schedule": {"every": "hour"}})", "schedule.every: must be \"day\", \"week\" or \"month\""},
      {R"({"schedule": {"every": 1}})", "schedule.every"},
      {R"({"schedule": {"free_below_percent": 0}})", "schedule.free_below_percent"},
      {R"({"schedule": {"free_below_percent": 100}})", "schedule.free_below_percent"},
      {R"({"schedule": {"free_below_percent": 12.5}})", "schedule.free_below_percent"},
      {R"({"schedule": {"free_below_percent": "10"}})", "schedule.free_below_percent"},
      {R"({"schedule": {"every": "day", "rules": "thumbnails"}})", "schedule.rules"},
      {R"({"schedule": {"every": "day", "rules": [1]}})", "schedule.rules"},
      {R"({"schedule": {"every": "day", "rules": [""]}})", "schedule.rules"},
      {R"({"schedule": {}})", "schedule: set"},
      {R"({"schedule": {"every": null, "free_below_percent": null, "rules": []}})", "schedule: set"},
  };
  for (const auto& tc : cases) {
    auto got = Decode(tc.text);
    ASSERT_FALSE(got.has_value()) << tc.text;
    EXPECT_NE(got.error().message().find(tc.want), std::string::npos) << tc.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace tidyhawk::config
