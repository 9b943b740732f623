// A download cut short at every tenth of its length: each cut is reported as
// an interrupted download, leaves no temporary file and keeps the old
// executable.
#include <chrono>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "updater/service.h"
#include "updater/sha256.h"
#include "updater/test_support.h"

namespace tidyhawk::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::HttpsServer;
using testing::ReadText;
using testing::ScratchDir;

// Drives the update sequence of Startup, CheckForUpdates and ApplyUpdate against an HTTPS server
// that drops the connection partway through the body. The server, the options and both folders are
// shared by all the rounds, while the routes and the Service are made anew, so a file left by one
// round shows up in the next. The executable's content is read once beforehand and compared after
// each failed round, and a final complete download has to replace it.
TEST(DownloadFault, CutAtEveryTenthOfTheBody) {
  HttpsServer server;
  ASSERT_TRUE(server.ok()) << "the test HTTPS server did not start";
  ScratchDir dir, temp;
  const std::string exe = dir / "tidyhawk";
  std::filesystem::copy_file("/bin/true", exe);
  const std::string oldExe = ReadText(exe);

  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
  // The digest covers the whole body, so this one manifest fits both the cut rounds and the final
  // complete one.
  auto digest = Sha256::New();
  (*digest)->Update(body);
  const Json manifest = {{"version", "99.0.0"},
                         {"expires", "2099-01-01T00:00:00Z"},
                         {platform::OSKey(), {{"filename", "tidyhawk.bin"}, {"checksum", (*digest)->HexDigest()}}}};

  UpdaterOptions o;
  o.BaseUrl = server.base();
  o.CaFile = server.ca_file();
  o.ManifestTimeLimit = 2s;
  o.DownloadTimeLimit = 5s;
  o.ExecutablePath = exe;
  o.TempDir = temp.path().string();
  o.TrustedKeys = {testing::TestKey::Dev().PublicKey()};
  FakeWindow window;
  for (int tenth = 0; tenth < 10; tenth++) {
    // Gives 0, 10000, and so on up to 90000: the first round sends no body at all, and no round
    // reaches the full 100000 bytes.
    const size_t cut = body.size() * static_cast<size_t>(tenth) / 10;
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    server.SetRoutes(testing::Signed({{"/desktop/tidyhawk/version.json", {{"body", DumpJson(manifest)}}},
                                      {"/desktop/tidyhawk/tidyhawk.bin", {{"body", body}, {"drop_after", cut}}}}));
    Service s(o);
    s.Startup(&window);
    // The manifest route is not cut, so the update must be found before its download can fail.
    ASSERT_EQ(s.CheckForUpdates(), true);
    Status st = s.ApplyUpdate();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("the download was interrupted: ")) << st.error().message();
    EXPECT_EQ(temp.Names(), std::vector<std::string>{});
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"tidyhawk"});
    EXPECT_EQ(ReadText(exe), oldExe);
  }

  // The same route uncut still installs: the cuts were the only fault.
  server.SetRoutes(testing::Signed({{"/desktop/tidyhawk/version.json", {{"body", DumpJson(manifest)}}},
                                    {"/desktop/tidyhawk/tidyhawk.bin", {{"body", body}}}}));
  Service s(o);
  s.Startup(&window);
  ASSERT_EQ(s.CheckForUpdates(), true);
  Status st = s.ApplyUpdate();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadText(exe), body);
  EXPECT_EQ(temp.Names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tidyhawk::updater
