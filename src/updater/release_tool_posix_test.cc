#include <cstdlib>

#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/sha256.h"
#include "updater/test_support.h"

namespace tidyhawk::updater {
namespace {

using testing::ReadText;
using testing::ScratchDir;
using testing::WriteText;

TEST(ReleaseManifestTool, WritesWhatTheServiceReads) {
  ScratchDir dir;
  WriteText(dir / "tidyhawk.exe", "windows build");
  WriteText(dir / "tidyhawk", "linux build");
  std::string cmd = fmt::format("python3 '{}/tools/release/manifest' '{}' --version 1.5.0 "
                                "--windows tidyhawk.exe --linux tidyhawk > /dev/null",
                                TIDYHAWK_SOURCE_DIR, dir.path().string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto m = ParseManifest(ReadText(dir / "version.json"));
  ASSERT_TRUE(m) << m.error().message();
  auto digest = [](std::string_view data) {
    auto d = Sha256::New();
    (*d)->Update(data);
    return (*d)->HexDigest();
  };
  EXPECT_EQ(m->Version, "1.5.0");
  EXPECT_EQ(m->Windows.Filename, "tidyhawk.exe");
  EXPECT_EQ(m->Windows.Checksum, digest("windows build"));
  EXPECT_EQ(m->Linux.Filename, "tidyhawk");
  EXPECT_EQ(m->Linux.Checksum, digest("linux build"));
  EXPECT_EQ(m->Darwin.Filename, "");

  // A name the client could not append to an address as it is.
  cmd = fmt::format("python3 '{}/tools/release/manifest' '{}' --linux '../tidyhawk' 2> /dev/null",
                    TIDYHAWK_SOURCE_DIR, dir.path().string());
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace tidyhawk::updater
