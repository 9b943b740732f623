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

std::string digest(std::string_view data) {
  auto d = Sha256::New();
  (*d)->Update(data);
  return (*d)->HexDigest();
}

// Runs the tool on `dir` with `options`; its exit status.
int runTool(const ScratchDir& dir, const std::string& options) {
  std::string cmd = fmt::format("python3 '{}/tools/release/manifest' '{}' {} > /dev/null 2>&1", TIDYHAWK_SOURCE_DIR,
                                dir.path().string(), options);
  return std::system(cmd.c_str());
}

TEST(ReleaseManifestTool, WritesWhatTheServiceReads) {
  ScratchDir dir;
  WriteText(dir / "tidyhawk.exe", "windows build");
  WriteText(dir / "tidyhawk", "linux build");
  ASSERT_EQ(runTool(dir, "--version 1.5.0 --windows tidyhawk.exe --linux tidyhawk"), 0);
  auto m = ParseManifest(ReadText(dir / "version.json"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "1.5.0");
  EXPECT_EQ(m->Windows.Filename, "tidyhawk.exe");
  EXPECT_EQ(m->Windows.Checksum, digest("windows build"));
  EXPECT_EQ(m->Linux.Filename, "tidyhawk");
  EXPECT_EQ(m->Linux.Checksum, digest("linux build"));
  EXPECT_EQ(m->Darwin.Filename, "");
  // Without the options for them, no program files and no download address.
  EXPECT_TRUE(m->Linux.Web.empty());
  EXPECT_TRUE(m->Linux.Cli.empty());
  EXPECT_EQ(m->Linux.Download, "");

  // A name the client could not append to an address as it is.
  EXPECT_NE(runTool(dir, "--linux '../tidyhawk'"), 0);
}

TEST(ReleaseManifestTool, EachProgramsFileAndTheDownloadAddress) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tidyhawk.exe", "windows desktop"}, {"tidyhawk-web.exe", "windows browser shell"},
      {"tidyhawk-cli.exe", "windows command line"}, {"tidyhawk", "linux desktop"},
      {"tidyhawk-web", "linux browser shell"}, {"tidyhawk-cli", "linux command line"},
      {"tidyhawk_1.5.0_amd64.deb", "package"}};
  for (const auto& [name, text] : files) WriteText(dir / name, text);
  ASSERT_EQ(runTool(dir, "--version 1.5.0 --windows tidyhawk.exe --windows-web tidyhawk-web.exe "
                         "--windows-cli tidyhawk-cli.exe --linux tidyhawk --linux-web tidyhawk-web "
                         "--linux-cli tidyhawk-cli --linux-download tidyhawk_1.5.0_amd64.deb "
                         "--windows-download https://example.org/tidyhawk/Tidyhawk-Setup.exe"),
            0);
  auto m = ParseManifest(ReadText(dir / "version.json"));
  ASSERT_TRUE(m) << m.error().message();
  struct Case {
    const PlatformInfo& entry;
    Program program;
    std::string filename;
    std::string content;
  } cases[] = {
      {m->Windows, Program::kDesktop, "tidyhawk.exe", "windows desktop"},
      {m->Windows, Program::kWeb, "tidyhawk-web.exe", "windows browser shell"},
      {m->Windows, Program::kCli, "tidyhawk-cli.exe", "windows command line"},
      {m->Linux, Program::kDesktop, "tidyhawk", "linux desktop"},
      {m->Linux, Program::kWeb, "tidyhawk-web", "linux browser shell"},
      {m->Linux, Program::kCli, "tidyhawk-cli", "linux command line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(c.entry.For(c.program).Filename, c.filename);
    EXPECT_EQ(c.entry.For(c.program).Checksum, digest(c.content));
  }
  EXPECT_EQ(m->Linux.Download, "tidyhawk_1.5.0_amd64.deb");
  EXPECT_EQ(m->Windows.Download, "https://example.org/tidyhawk/Tidyhawk-Setup.exe");

  // Refused, and the manifest written before stays as it was.
  const std::string before = ReadText(dir / "version.json");
  for (const char* bad : {
           "--linux-web tidyhawk-web",                                   // no desktop entry for linux
           "--linux tidyhawk --linux-web missing",                       // not a file in DIR
           "--linux tidyhawk --linux-cli ../tidyhawk-cli",               // not a plain name
           "--linux tidyhawk --linux-download missing.deb",              // not a file in DIR
           "--linux tidyhawk --linux-download http://example.org/x",     // not https
           "--linux tidyhawk --linux-download 'https://example.org/a b'",  // not usable as it is
           "--linux tidyhawk --linux-download ../x.deb",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_NE(runTool(dir, std::string("--version 1.6.0 ") + bad), 0);
    EXPECT_EQ(ReadText(dir / "version.json"), before);
  }
}

}  // namespace
}  // namespace tidyhawk::updater
