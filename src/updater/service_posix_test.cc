#include "updater/service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "updater/sha256.h"
#include "updater/test_support.h"
#include "updater/version.h"

namespace tidyhawk::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::HttpsServer;
using testing::ReadText;
using testing::ScratchDir;

const std::string kManifest = "/desktop/tidyhawk/version.json";
const std::string kNewer = "99.0.0";

std::string sha256(std::string_view data) {
  auto d = Sha256::New();
  (*d)->Update(data);
  return (*d)->HexDigest();
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new HttpsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << "the test HTTPS server did not start";
    std::filesystem::copy_file("/bin/true", exe_);
    old_exe_ = ReadText(exe_);
    std::filesystem::create_directory(temp_.path());
  }

  UpdaterOptions options() {
    UpdaterOptions o;
    o.BaseUrl = server_->base();
    o.CaFile = server_->ca_file();
    o.ManifestTimeLimit = 2s;
    o.DownloadTimeLimit = 2s;
    o.ExecutablePath = exe_;
    o.TempDir = temp_.path().string();
    return o;
  }

  std::unique_ptr<Service> service(UpdaterOptions o) {
    auto s = std::make_unique<Service>(std::move(o));
    s->Startup(&window_);
    return s;
  }
  std::unique_ptr<Service> service() { return service(options()); }

  // The manifest announcing `version` with this system's download.
  static Json manifestFor(const std::string& version, const std::string& filename, const std::string& checksum) {
    return Json{{"version", version}, {platform::OSKey(), {{"filename", filename}, {"checksum", checksum}}}};
  }

  static void routes(Json r) { server_->SetRoutes(r); }
  static Json manifestRoute(const Json& manifest) { return Json{{"body", DumpJson(manifest)}}; }

  static HttpsServer* server_;
  ScratchDir dir_;
  ScratchDir temp_;
  std::string exe_ = dir_ / "tidyhawk";
  std::string old_exe_;
  FakeWindow window_;
};

HttpsServer* UpdateServiceTest::server_ = nullptr;

TEST_F(UpdateServiceTest, CheckAnswers) {
  struct Case {
    std::string name;
    Json routes;
    bool newer;
    std::string latest;
  } cases[] = {
      {"newer", {{kManifest, manifestRoute({{"version", kNewer}})}}, true, kNewer},
      {"capitalised key", {{kManifest, {{"body", R"({"Version":"99.0.0"})"}}}}, true, kNewer},
      {"text after the JSON", {{kManifest, {{"body", R"({"version":"99.0.0"} <html>oops)"}}}}, true, kNewer},
      {"same", {{kManifest, manifestRoute({{"version", Version()}})}}, false, Version()},
      {"no version", {{kManifest, manifestRoute({{"windows", {{"filename", "x.exe"}}}})}}, false, ""},
      {"https redirect",
       {{kManifest, {{"redirect", "/moved/version.json"}}},
        {"/moved/version.json", manifestRoute({{"version", kNewer}})}},
       true,
       kNewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(c.routes);
    auto s = service();
    Result<bool> got = s->CheckForUpdates();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.newer);
    Json info = s->GetUpdateInfo();
    EXPECT_EQ(info, (Json{{"available", c.newer}, {"currentVersion", Version()}, {"latestVersion", c.latest}}));
  }
}

TEST_F(UpdateServiceTest, CheckFailures) {
  struct Case {
    std::string name;
    Json routes;
    std::string message;  // exact, or the beginning when it ends in ": "
    UpdaterOptions options;
  } cases[] = {
      {"404", Json::object(), "the update server returned 404 Not Found", options()},
      {"500", {{kManifest, {{"status", 500}, {"body", "{}"}}}}, "the update server returned 500 Internal Server Error",
       options()},
      {"not json", {{kManifest, {{"body", "<html>"}}}}, "could not read the update manifest: ", options()},
      {"redirect to http",
       {{kManifest, {{"redirect", "http://127.0.0.1:1/desktop/tidyhawk/version.json"}}}},
       "could not reach the update server: ",
       options()},
      {"time limit", {{kManifest, {{"stall", 3}, {"body", "{}"}}}}, "could not reach the update server: ", [&] {
         UpdaterOptions o = options();
         o.ManifestTimeLimit = 300ms;
         return o;
       }()},
      {"unreachable", Json::object(), "could not reach the update server: ", [&] {
         UpdaterOptions o = options();
         o.BaseUrl = "https://127.0.0.1:" + std::to_string(closedPort());
         return o;
       }()},
      {"certificate not trusted", {{kManifest, manifestRoute({{"version", kNewer}})}},
       "could not reach the update server: ", [&] {
         UpdaterOptions o = options();
         o.CaFile = "";
         return o;
       }()},
      {"plain http address", Json::object(), "refusing a non-https address: http://127.0.0.1:1/desktop/tidyhawk/version.json",
       [&] {
         UpdaterOptions o = options();
         o.BaseUrl = "http://127.0.0.1:1";
         return o;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(c.routes);
    auto s = service(c.options);
    Result<bool> got = s->CheckForUpdates();
    ASSERT_FALSE(got);
    if (c.message.ends_with(": "))
      EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
    else
      EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(s->GetUpdateInfo().LatestVersion, "");
  }
}

TEST_F(UpdateServiceTest, DevelopmentBuildNeverAsks) {
  routes({{kManifest, manifestRoute(manifestFor(kNewer, "t", ""))}});
  FakeWindow dev("dev");
  Service s(options());
  s.Startup(&dev);
  EXPECT_EQ(s.CheckForUpdates(), false);
  UpdateInfo info = s.GetUpdateInfo();
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(info.LatestVersion, "");
  EXPECT_EQ(info.CurrentVersion, Version());
  EXPECT_EQ(s.GetCurrentVersion(), Version());
  EXPECT_EQ(s.ApplyUpdate().error().message(), "updating is disabled in development builds");
}

TEST_F(UpdateServiceTest, ApplyRefusesWithoutANewerDownload) {
  auto s = service();
  EXPECT_EQ(s->ApplyUpdate().error().message(), "no update has been checked for yet");

  routes({{kManifest, manifestRoute(manifestFor(Version(), "t", ""))}});
  ASSERT_EQ(s->CheckForUpdates(), false);
  EXPECT_EQ(s->ApplyUpdate().error().message(), "no newer version is available");

  for (Json m : {Json{{"version", kNewer}}, manifestFor(kNewer, "", "ab")}) {
    routes({{kManifest, manifestRoute(m)}});
    ASSERT_EQ(s->CheckForUpdates(), true);
    EXPECT_EQ(s->ApplyUpdate().error().message(), "the manifest has no download for " + platform::OSKey());
  }
  EXPECT_EQ(ReadText(exe_), old_exe_);
}

TEST_F(UpdateServiceTest, DownloadFailuresLeaveNothingBehind) {
  const std::string body(200000, 'x');
  const std::string sum = sha256(body);
  struct Case {
    std::string name;
    std::string checksum;
    Json route;
    std::string message;  // exact, or the beginning when it ends in ": "
  } cases[] = {
      {"500", sum, {{"status", 500}, {"body", "oops"}}, "the download returned 500 Internal Server Error"},
      {"empty checksum", "", {{"body", body}}, "the download does not match the published checksum"},
      {"checksum with a space", sum + " ", {{"body", body}}, "the download does not match the published checksum"},
      {"wrong checksum", sha256("other"), {{"body", body}}, "the download does not match the published checksum"},
      {"dropped", sum, {{"body", body}, {"drop_after", 70000}}, "the download was interrupted: "},
      {"time limit", sum, {{"body", body}, {"stall_after", 70000}, {"stall_seconds", 4}},
       "the download was interrupted: "},
      {"redirect to http", sum, {{"redirect", "http://127.0.0.1:1/x"}}, "could not download the update: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes({{kManifest, manifestRoute(manifestFor(kNewer, "tidyhawk.bin", c.checksum))},
            {"/desktop/tidyhawk/tidyhawk.bin", c.route}});
    auto s = service();
    ASSERT_EQ(s->CheckForUpdates(), true);
    Status st = s->ApplyUpdate();
    ASSERT_FALSE(st);
    if (c.message.ends_with(": "))
      EXPECT_TRUE(st.error().message().starts_with(c.message)) << st.error().message();
    else
      EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
    EXPECT_EQ(ReadText(exe_), old_exe_);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});
  }
}

TEST_F(UpdateServiceTest, UpdateThenRestartRunsTheNewExecutable) {
  // The new version writes the number of its arguments to a marker file.
  const std::string marker = dir_ / "started";
  const std::string script = "#!/bin/sh\necho \"$#\" > '" + marker + "'\n";
  routes({{kManifest, manifestRoute(manifestFor(kNewer, "tidyhawk.bin", upper(sha256(script))))},
          {"/desktop/tidyhawk/tidyhawk.bin", {{"body", script}}}});
  auto s = service();
  ASSERT_EQ(s->CheckForUpdates(), true);
  Status st = s->ApplyUpdate();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadText(exe_), script);
  EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});

  st = s->RestartApp();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(window_.quits(), 1);
  for (int i = 0; i < 100 && ReadText(marker).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadText(marker), "0\n");
}

TEST_F(UpdateServiceTest, RestartThatCannotStartDoesNotQuit) {
  UpdaterOptions o = options();
  o.ExecutablePath = dir_ / "missing";
  auto s = service(o);
  Status st = s->RestartApp();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("could not restart: ")) << st.error().message();
  EXPECT_EQ(window_.quits(), 0);
}

TEST_F(UpdateServiceTest, DownloadPageIsTheInstaller) {
  UpdaterOptions o = options();
  o.BaseUrl = "https://updates.example/";
  auto s = service(o);
  s->OpenDownloadPage();
  EXPECT_EQ(window_.urls(), std::vector<std::string>{"https://updates.example/desktop/tidyhawk/Tidyhawk-Setup.exe"});
}

}  // namespace
}  // namespace tidyhawk::updater
