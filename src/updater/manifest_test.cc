/*
 * Checks how manifests and expiry times are read, using short literal texts and no files or
 * network. The ParseManifest cases cover what is tolerated, what is refused and which file each
 * program gets. Expiry is tested in two steps, as in the code: the manifest keeps the text, and
 * ParseUtcTime converts it. Successful results are asserted before their fields are read, since
 * reading a failed Result's value would not be valid; the shorthand check for repeated keys relies
 * on its literal being well formed.
 */
#include "updater/manifest.h"

#include <optional>

#include <gtest/gtest.h>

namespace tidyhawk::updater {
namespace {

TEST(ParseManifest, LenientRead) {
  // Several allowances at once: leading blanks, keys in mixed case, a null checksum, an unknown
  // key with nested values, and text after the closing brace that is not valid JSON.
  auto m = ParseManifest(R"(  {"VERSION":"1.5.0","Windows":{"FileName":"a.exe","CHECKSUM":"AB"},
      "linux":{"filename":"t","checksum":null},"extra":[1,{}]} and then some text {)");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "1.5.0");
  EXPECT_EQ(m->Windows.Filename, "a.exe");
  EXPECT_EQ(m->Windows.Checksum, "AB");
  EXPECT_EQ(m->Linux.Filename, "t");
  EXPECT_EQ(m->Linux.Checksum, "");
  EXPECT_EQ(m->Darwin.Filename, "");

  // Of two keys that differ only in case, the later one counts.
  EXPECT_EQ(ParseManifest(R"({"version":"1","Version":"2"})")->Version, "2");
}

TEST(ParseManifest, EachProgramsOwnFile) {
  auto m = ParseManifest(R"({"version":"1.5.0","linux":{"filename":"tidyhawk","checksum":"aa",
      "WEB":{"filename":"tidyhawk-web","checksum":"bb"},"cli":{"FileName":"tidyhawk-cli","checksum":"cc"},
      "download":"tidyhawk_1.5.0_amd64.deb"},
      "windows":{"filename":"tidyhawk.exe","checksum":"dd","web":null}})");
  ASSERT_TRUE(m) << m.error().message();
  struct Case {
    // A reference into `m`, so the table must not outlive the parsed manifest.
    const PlatformInfo& entry;
    Program program;
    std::string filename, checksum;
  } cases[] = {
      {m->Linux, Program::kDesktop, "tidyhawk", "aa"},
      {m->Linux, Program::kWeb, "tidyhawk-web", "bb"},
      {m->Linux, Program::kCli, "tidyhawk-cli", "cc"},
      {m->Windows, Program::kDesktop, "tidyhawk.exe", "dd"},
      // Not published: empty, never the desktop program's file.
      {m->Windows, Program::kWeb, "", ""},
      {m->Windows, Program::kCli, "", ""},
  };
  for (const auto& c : cases) {
    // Adds the program's name to a failure message, as the loop would otherwise not show which row
    // failed.
    SCOPED_TRACE(ProgramName(c.program));
    FileInfo f = c.entry.For(c.program);
    EXPECT_EQ(f.Filename, c.filename);
    EXPECT_EQ(f.Checksum, c.checksum);
  }
  EXPECT_EQ(m->Linux.Download, "tidyhawk_1.5.0_amd64.deb");
  EXPECT_EQ(m->Windows.Download, "");
}

TEST(ParseManifest, RejectsWhatIsNotAManifest) {
  // Covers empty input, valid JSON that is not an object, wrong types at the top level, in an
  // entry and in a nested object, and text that is not JSON.
  for (std::string_view body : {"", "   ", "[]", "\"1.5.0\"", "{\"version\":1.5}", "{\"windows\":\"a.exe\"}",
                                "{\"windows\":{\"filename\":3}}", "<html>", "{\"linux\":{\"web\":\"tidyhawk-web\"}}",
                                "{\"linux\":{\"cli\":{\"checksum\":[]}}}", "{\"linux\":{\"download\":{}}}"})
    EXPECT_FALSE(ParseManifest(body)) << body;
}

TEST(ParseManifest, EveryCutOfARealManifestGivesAValueOrAnError) {
  const std::string body =
      R"({"version":"1.5.0","linux":{"filename":"tidyhawk","checksum":"0123abcd"},)"
      R"("windows":{"filename":"tidyhawk.exe","checksum":"ffee"}})";
  // Stops one short of the full length. The last character closes the outer object, so each
  // shorter prefix lacks it and must give an error, as a broken-off download would.
  for (size_t n = 0; n < body.size(); ++n) {
    auto m = ParseManifest(std::string_view(body).substr(0, n));
    EXPECT_FALSE(m) << n;  // an object cut short is never complete
  }
  EXPECT_TRUE(ParseManifest(body));
}

TEST(ParseManifest, ExpiryTime) {
  auto m = ParseManifest(R"({"version":"1.5.0","Expires":"2026-12-18T09:30:05Z"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Expires, "2026-12-18T09:30:05Z");
  // The type is checked even though the form of the text is not: a number is refused.
  EXPECT_FALSE(ParseManifest(R"({"expires":20261218})"));

  struct Case {
    std::string_view text;
    // An optional keeps the epoch itself, which is 0 seconds, apart from a refused text.
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-03-01T00:00:00Z", int64_t{11017} * 86400},
      {"2026-12-18T09:30:05Z", 1797586205},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00+01:00", std::nullopt},
      {"2026-01-01T00:00:00.5Z", std::nullopt},
      {"2026-01-01", std::nullopt},
      {"", std::nullopt},
  };
  // The 2000-03-01 row crosses a leap day: 10957 days to the start of 2000, plus 31 and 29, make
  // 11017. Month 13 and hour 24 match the pattern and fail on range; the row with a blank for the
  // "T" has the right length but fails on the pattern; the offset, the fraction and the bare date
  // fail on length.
  for (const Case& c : cases) EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace tidyhawk::updater
