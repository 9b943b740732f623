/*
 * Checks version parsing and comparison with tables of inputs and expected results, and the text
 * StatusText makes from an HTTP code and reason. Many rows are malformed, because such input must
 * give 0 or the fallback and not an error. One test reads project.json at run time, so it needs
 * the source tree at TIDYHAWK_SOURCE_DIR.
 */
#include "updater/version.h"

#include <fstream>

#include <gtest/gtest.h>

#include "updater/http.h"

namespace tidyhawk::updater {
namespace {

// The literal after \xA0 is split because a hex escape takes in every hex digit that follows, and
// would swallow the 1 of "1.4.0".
TEST(CompareVersions, Table) {
  struct Case {
    std::string_view a, b;
    int want;
  } cases[] = {
      {"1.5.0", "1.4.0", 1},
      {"1.4.0", "1.5.0", -1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"v1.4.0", "1.4.0", 0},
      {"  1.4 \n", "1.4.0", 0},
      {"\xC2\xA0" "1.4.0\xE3\x80\x80", "1.4.0", 0},  // non-ASCII spaces
      {"1.4.0.7", "1.4.0", 0},
      {"1.4.0-beta", "1.4.0", 0},
      {"2.0rc1", "2.0.0", 0},
      {"V2.0.0", "0.0.0", 0},
      {"vv2.0.0", "0.0.0", 0},
      {"", "0.0.0", 0},
      {"1..2", "1.0.2", 0},
      {"-1.0.0", "0.0.0", 0},
      {"+1.0.0", "0.0.0", 0},
      {"\xD9\xA1.0.0", "0.0.0", 0},  // Arabic-Indic digit one
      {"99999999999999999999.0.0", "0.0.0", 0},  // too large for int64
      {"9223372036854775807.0.0", "9223372036854775806.0.0", 1},
  };
  // Both orders are tried, so the result must change sign with the arguments and a tie must stay
  // 0.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(VersionPart, PastTheEndAndPrefixes) {
  std::vector<std::string> parts = {"12abc", "", "x7"};
  EXPECT_EQ(versionPart(parts, 0), 12);
  EXPECT_EQ(versionPart(parts, 1), 0);
  EXPECT_EQ(versionPart(parts, 2), 0);
  EXPECT_EQ(versionPart(parts, 3), 0);
}

TEST(VersionFromProjectFile, Table) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {R"({"name":"x","info":{"productVersion":"2.0.0","productName":"T"}})", "2.0.0"},
      {R"({"info":{"productVersion":""}})", "1.4.0"},
      {R"({"info":{}})", "1.4.0"},
      {R"({"info":{"productVersion":2}})", "1.4.0"},
      {R"({"info":"2.0.0"})", "1.4.0"},
      {R"([1,2])", "1.4.0"},
      {"not json", "1.4.0"},
      {R"({"info":{"productVersion":"2.0.0"}} trailing)", "1.4.0"},
      {"", "1.4.0"},
  };
  // The fallback differs from the "2.0.0" that some rejected rows carry, so a value wrongly taken
  // from them shows up.
  for (const auto& c : cases) EXPECT_EQ(VersionFromProjectFile(c.text, "1.4.0"), c.want) << c.text;
}

TEST(Version, ComesFromTheBuiltInProjectFile) {
  std::ifstream in(std::string(TIDYHAWK_SOURCE_DIR) + "/project.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(Version(), VersionFromProjectFile(text, kBuiltInVersion));
}

TEST(StatusText, ReasonFromServerOrStandard) {
  EXPECT_EQ(StatusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(StatusText(404, ""), "404 Not Found");  // HTTP/2 sends none
  EXPECT_EQ(StatusText(500, " "), "500 Internal Server Error");
  // The escape byte is dropped, while the printable rest of the sequence stays.
  EXPECT_EQ(StatusText(503, "Busy\x1b[31m"), "503 Busy[31m");
  // With no reason sent and no standard one for 599, the number stands alone.
  EXPECT_EQ(StatusText(599, ""), "599");
}

}  // namespace
}  // namespace tidyhawk::updater
