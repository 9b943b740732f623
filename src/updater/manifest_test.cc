#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace tidyhawk::updater {
namespace {

TEST(ParseManifest, LenientRead) {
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

TEST(ParseManifest, RejectsWhatIsNotAManifest) {
  for (std::string_view body : {"", "   ", "[]", "\"1.5.0\"", "{\"version\":1.5}", "{\"windows\":\"a.exe\"}",
                                "{\"windows\":{\"filename\":3}}", "<html>"})
    EXPECT_FALSE(ParseManifest(body)) << body;
}

TEST(ParseManifest, EveryCutOfARealManifestGivesAValueOrAnError) {
  const std::string body =
      R"({"version":"1.5.0","linux":{"filename":"tidyhawk","checksum":"0123abcd"},)"
      R"("windows":{"filename":"tidyhawk.exe","checksum":"ffee"}})";
  for (size_t n = 0; n < body.size(); ++n) {
    auto m = ParseManifest(std::string_view(body).substr(0, n));
    EXPECT_FALSE(m) << n;  // an object cut short is never complete
  }
  EXPECT_TRUE(ParseManifest(body));
}

}  // namespace
}  // namespace tidyhawk::updater
