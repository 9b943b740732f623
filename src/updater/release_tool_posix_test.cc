/*
 * Runs the Python release tool as a real process on files in a scratch folder and reads its output
 * back with the updater's own parser, checksum and signature code, which holds both sides to one
 * format. runTool() yields only an exit status, so what the tool did is judged from the
 * version.json and version.json.sig it leaves behind. The tests make a run succeed first and then
 * try options that must be refused; two of them also check that the earlier output is still there
 * byte for byte. The signing test carries trust from one release key to the next.
 */
#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/sha256.h"
#include "updater/signature.h"
#include "updater/test_support.h"

namespace tidyhawk::updater {
namespace {

using testing::ReadText;
using testing::ScratchDir;
using testing::TestKey;
using testing::WriteText;

std::string digest(std::string_view data) {
  // The service hashes a download with the same class, so a match here shows that the tool writes
  // checksums in the form the service compares.
  auto d = Sha256::New();
  (*d)->Update(data);
  return (*d)->HexDigest();
}

// Runs the tool on `dir` with `options`; its exit status.
int runTool(const ScratchDir& dir, const std::string& options) {
  // `options` goes in unquoted so that it can hold several arguments with quotes of their own. The
  // two paths are wrapped in single quotes and so must not contain one.
  std::string cmd = fmt::format("python3 '{}/tools/release/manifest' '{}' {} > /dev/null 2>&1", TIDYHAWK_SOURCE_DIR,
                                dir.path().string(), options);
  // A shell that cannot start python3 also gives a nonzero status, so a refusal means something
  // only after a run in the same test has returned 0.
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
  // The two builds have different contents, so entries swapped between the platforms would fail on
  // the checksum.
  EXPECT_EQ(m->Windows.Checksum, digest("windows build"));
  EXPECT_EQ(m->Linux.Filename, "tidyhawk");
  EXPECT_EQ(m->Linux.Checksum, digest("linux build"));
  // The run named no file for this platform; its entry reads as empty and is not a parse error.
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
  // Every file has its own text, so a checksum taken from the wrong file cannot match by chance.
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
    // A reference into the parsed manifest `m`, which has to outlive the table.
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
    // For() picks the entry by program, the same call the service uses to choose its download.
    EXPECT_EQ(c.entry.For(c.program).Filename, c.filename);
    EXPECT_EQ(c.entry.For(c.program).Checksum, digest(c.content));
  }
  // A plain file name is kept as it is, and the service appends it to its folder address; a full
  // https address, as for Windows below, is used whole.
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
    // Version 1.6.0 differs from the 1.5.0 already on disk, so a run that wrote the manifest
    // before noticing the bad option would change the text compared next.
    EXPECT_NE(runTool(dir, std::string("--version 1.6.0 ") + bad), 0);
    EXPECT_EQ(ReadText(dir / "version.json"), before);
  }
}

TEST(ReleaseManifestTool, SignsTheManifestAndNamesTheNextKey) {
  ScratchDir dir;
  WriteText(dir / "tidyhawk", "linux build");
  // `dev` stands for the key a shipped program already trusts, `next` for one it has not seen.
  const TestKey dev = TestKey::Dev(), next = TestKey::New();
  // The private half of `dev`: the signature made with this file is checked below against
  // dev.PublicKey().
  const std::string devKey = std::string(TIDYHAWK_SOURCE_DIR) + "/src/updater/testdata/update_test_key.pem";
  next.WritePrivateKey(dir / "next.pem");
  next.WritePublicKey(dir / "next.pub.pem");
  // Stays at this one key for the whole test, so the second release can verify only through the
  // chain.
  const std::vector<std::string> trusted = {dev.PublicKey()};

  // The release that names the next key, signed by the trusted one.
  ASSERT_EQ(runTool(dir, fmt::format("--version 1.5.0 --linux tidyhawk --expires-days 7 --sign '{}' --next-key '{}'",
                                     devKey, dir / "next.pub.pem")),
            0);
  // Both texts are kept in memory, as the signature check needs the exact bytes and the refusals
  // at the end compare against them.
  const std::string first = ReadText(dir / "version.json");
  const std::string firstSig = ReadText(dir / "version.json.sig");
  EXPECT_TRUE(VerifyManifestSignature(first, firstSig, trusted));
  auto m = ParseManifest(first);
  ASSERT_TRUE(m) << m.error().message();
  std::optional<int64_t> expires = ParseUtcTime(m->Expires);
  ASSERT_TRUE(expires) << m->Expires;
  const int64_t now = std::time(nullptr);
  // `now` is read after the tool ran, so an expiry of seven days lies at or slightly below now +
  // 604800 seconds. The window from 518400 to 604860 seconds leaves room for a slow run and a
  // small clock step.
  EXPECT_GT(*expires, now + 6 * 86400);
  EXPECT_LE(*expires, now + 7 * 86400 + 60);
  // One byte changed, and the signature no longer holds.
  std::string changed = first;
  // Turns "1.5.0" into "2.5.0". The text is still well-formed JSON, so it is the signature and not
  // the parser that has to catch the change.
  changed[changed.find("1.5.0")] = '2';
  EXPECT_FALSE(VerifyManifestSignature(changed, firstSig, trusted));

  // The next release, signed by the next key, with the chain from the first.
  ASSERT_EQ(runTool(dir, fmt::format("--version 1.6.0 --linux tidyhawk --out '{}' --sign '{}' --chain '{}'",
                                     dir / "next.json", dir / "next.pem",
                                     dir / "version.json")),
            0);
  // --out sent this release to next.json, with its signature beside it, so version.json still
  // holds the first release for the checks below.
  const std::string second = ReadText(dir / "next.json");
  const std::string secondSig = ReadText(dir / "next.json.sig");
  EXPECT_TRUE(VerifyManifestSignature(second, secondSig, trusted));
  // A freshly made key has signed nothing in the chain, so the check already stops at the first
  // link.
  Status untrusted = VerifyManifestSignature(second, secondSig, {TestKey::New().PublicKey()});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(),
            "the update manifest's key chain is broken: link 1 is not signed by a key this program trusts");

  // Refused, and neither file written before changes.
  WriteText(dir / "open.pem", ReadText(dir / "next.pem"));
  // The contents are those of next.pem, which has just signed a release; only the permission bits
  // differ, so they must be the reason for the refusal.
  std::filesystem::permissions(dir / "open.pem", std::filesystem::perms(0644));
  for (std::string bad : {
           fmt::format("--sign '{}'", dir / "open.pem"),                 // others can read it
           fmt::format("--sign '{}/project.json'", TIDYHAWK_SOURCE_DIR),             // inside the repository
           fmt::format("--next-key '{}'", dir / "next.pub.pem"),        // no --sign
           fmt::format("--sign '{}' --chain '{}'", devKey, dir / "version.json"),  // not the next key
           std::string("--expires 2027-01-01"),                                     // not a full UTC time
       }) {
    SCOPED_TRACE(bad);
    EXPECT_NE(runTool(dir, "--version 1.7.0 --linux tidyhawk " + bad), 0);
    // A version of 1.7.0 in either file would show that the tool wrote something before it
    // refused.
    EXPECT_EQ(ReadText(dir / "version.json"), first);
    EXPECT_EQ(ReadText(dir / "version.json.sig"), firstSig);
  }
}

}  // namespace
}  // namespace tidyhawk::updater
