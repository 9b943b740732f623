// The notice's words and language, on every system.
#include "notify/notify.h"

#include <gtest/gtest.h>

#include <map>

#include "base/size_text.h"

namespace tidyhawk::notify {
namespace {

// The returned lookup owns the map, so it may outlive the caller's copy. A variable missing from
// the map gives nullopt while one set to "" gives an empty string, a difference the cases below
// use.
platform::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// LC_ALL comes before LC_MESSAGES, and that before LANG; an empty one is passed over. With LC_ALL
// "", LC_MESSAGES "ro_MD.UTF-8" and LANG "en_US" the answer is "ro".
TEST(NoticeLanguage, SettingFirstThenTheLocaleVariablesInOrder) {
  struct Case {
    std::string setting;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"en", {{"LANG", "ro_RO.UTF-8"}}, "en"},
      {"ro", {{"LANG", "en_US.UTF-8"}}, "ro"},
      {"system", {{"LANG", "ro_RO.UTF-8"}}, "ro"},
      {"system", {{"LANG", "en_GB.UTF-8"}}, "en"},
      {"", {{"LANG", "ro"}}, "ro"},
      {"system", {}, "en"},
      {"system", {{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ro_RO"}, {"LANG", "ro_RO"}}, "en"},
      {"system", {{"LC_ALL", ""}, {"LC_MESSAGES", "ro_MD.UTF-8"}, {"LANG", "en_US"}}, "ro"},
      {"system", {{"LC_MESSAGES", ""}, {"LANG", "ro_RO.UTF-8"}}, "ro"},
      {"system", {{"LANG", "C"}}, "en"},
      // Only "en" and "ro" are taken as they are; anything else reads the locale.
      {"fr", {{"LANG", "ro_RO"}}, "ro"},
  };
  for (const auto& c : cases) {
    // LANG may be absent from a case, and at() would throw for a missing key.
    SCOPED_TRACE(c.setting + " " + (c.env.contains("LANG") ? c.env.at("LANG") : ""));
    EXPECT_EQ(NoticeLanguage(c.setting, Env(c.env)), c.want);
  }
}

// Romanian has three forms: 1 takes the singular, 3 the plain plural, and 20 or 1234 a plural with
// "de". The last two digits decide, so 101 and 119 go without "de". The thousands separator
// changes too: 1,234 in English, 1.234 in Romanian.
TEST(ComposeNotice, EnglishAndRomanianWithCountsAndSize) {
  struct Case {
    // Its own language field stays empty, because ComposeNotice is given the language separately.
    CleanNotice n;
    std::string language, summary, body;
  };
  // gib * 3 / 2 is 1,610,612,736 bytes, or "1.5 GB".
  const int64_t gib = int64_t{1} << 30;
  const Case cases[] = {
      {{1, 512, 0, "s", ""}, "en", "Tidyhawk freed 512 B",
       "1 file was cleaned up on schedule. Open the history for the details."},
      {{1234, gib * 3 / 2, 2, "s", ""}, "en", "Tidyhawk freed 1.5 GB",
       "1,234 files were cleaned up on schedule. 2 files could not be cleaned. Open the history for the details."},
      {{5, 1536, 1, "s", ""}, "en", "Tidyhawk freed 1.5 KB",
       "5 files were cleaned up on schedule. 1 file could not be cleaned. Open the history for the details."},
      {{1, 512, 0, "s", ""}, "ro", "Tidyhawk a eliberat 512 B",
       "1 fisier a fost curatat conform programarii. Deschide istoricul pentru detalii."},
      {{3, 2048, 1, "s", ""}, "ro", "Tidyhawk a eliberat 2.0 KB",
       "3 fisiere au fost curatate conform programarii. 1 fisier nu a putut fi curatat. "
       "Deschide istoricul pentru detalii."},
      {{1234, gib * 3 / 2, 20, "s", ""}, "ro", "Tidyhawk a eliberat 1.5 GB",
       "1.234 de fisiere au fost curatate conform programarii. 20 de fisiere nu au putut fi curatate. "
       "Deschide istoricul pentru detalii."},
      {{101, 1, 119, "s", ""}, "ro", "Tidyhawk a eliberat 1 B",
       "101 fisiere au fost curatate conform programarii. 119 fisiere nu au putut fi curatate. "
       "Deschide istoricul pentru detalii."},
  };
  for (const auto& c : cases) {
    const NoticeText t = ComposeNotice(c.n, c.language);
    EXPECT_EQ(t.Summary, c.summary);
    EXPECT_EQ(t.Body, c.body);
    // Ties the summary to FormatBytes, so the notice shows a size as that function writes it.
    EXPECT_NE(t.Summary.find(FormatBytes(c.n.Bytes)), std::string::npos);
    EXPECT_EQ(t.ActionLabel, c.language == "ro" ? "Deschide istoricul" : "Open history");
  }
}

}  // namespace
}  // namespace tidyhawk::notify
