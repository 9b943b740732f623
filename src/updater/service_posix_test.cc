/*
 * Drives the update service end to end against a local HTTPS server and a throwaway copy of a real
 * executable. A test usually publishes a manifest, its signature and the files through routes(),
 * builds a Service from options(), checks, and then applies or restarts. The outcome is judged by
 * the error text, the calls the window saw and the bytes left in the scratch folders. The server
 * and its routes are shared by the whole suite, while the folders and the window are new for each
 * test. ApplyUpdate works from what the last check stored, so the routes must be set before
 * CheckForUpdates.
 */
#include "updater/service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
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
using testing::TestKey;

// The path the service asks for under its base address. The same path with ".sig" appended carries
// the signature, so tests override that route to break the signing alone.
const std::string kManifest = "/desktop/tidyhawk/version.json";
// Must compare greater than Version(), or the checks below that expect true would answer false.
const std::string kNewer = "99.0.0";
// An expiry time long after any run of these tests.
const std::string kLater = "2099-01-01T00:00:00Z";

// The digest as hex text, the form the manifest's "checksum" takes.
std::string sha256(std::string_view data) {
  auto d = Sha256::New();
  (*d)->Update(data);
  return (*d)->HexDigest();
}

// Used to publish a checksum in capitals. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  // The socket is bound but never put into listening, then closed, so a later connection to its
  // port is refused at once instead of running into a time limit.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port is 0 and bind lets the system pick a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The picked port is known only to the system after bind; getsockname writes it back into the
  // same address.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The address holds the port in network byte order, while the URL needs the host's number.
  return ntohs(a.sin_port);
}

// GoogleTest builds a new fixture object for each test, so the scratch folders, the executable and
// the window never carry over from one test to the next. Only the static server does.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Whatever routes a test leaves behind stay on
  // this server until the next routes() call.
  static void SetUpTestSuite() { server_ = new HttpsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure here ends SetUp and skips the test body, so no test runs against a server
    // that is not there.
    ASSERT_TRUE(server_->ok()) << "the test HTTPS server did not start";
    // A real program stands in for the installed one. copy_file without an overwrite option throws
    // if the target exists, which holds only because dir_ is fresh.
    std::filesystem::copy_file("/bin/true", exe_);
    // Kept so that tests can prove a refused update left the file as it was, and can put it back
    // between cases.
    old_exe_ = ReadText(exe_);
    // Does nothing when the folder already exists. It must exist before a download, as TempDir
    // points at it.
    std::filesystem::create_directory(temp_.path());
  }

  // The working setup: the local server, its own certificate authority, the scratch executable and
  // the test key. Tests change single fields of the returned copy, so one setting at a time
  // differs from a setup that succeeds.
  UpdaterOptions options() {
    UpdaterOptions o;
    o.BaseUrl = server_->base();
    o.CaFile = server_->ca_file();
    // Short limits keep the failing cases quick. A route meant to time out has to stall for longer
    // than this, as the 4 second stall in the download failures does.
    o.ManifestTimeLimit = 2s;
    o.DownloadTimeLimit = 2s;
    o.ExecutablePath = exe_;
    o.TempDir = temp_.path().string();
    // The test key only, whatever kind of build runs the tests.
    o.TrustedKeys = {testing::TestKey::Dev().PublicKey()};
    return o;
  }

  // Startup must run before the other methods are used. The service keeps a plain pointer to
  // window_, which is a fixture member and so outlives the services a test holds in local
  // variables.
  std::unique_ptr<Service> service(UpdaterOptions o) {
    auto s = std::make_unique<Service>(std::move(o));
    s->Startup(&window_);
    return s;
  }
  std::unique_ptr<Service> service() { return service(options()); }

  // The manifest announcing `version` with this system's download.
  static Json manifestFor(const std::string& version, const std::string& filename, const std::string& checksum) {
    // Carries no "expires" on purpose: manifestRoute adds one, and the signature tests leave it
    // out to see the manifest refused.
    return Json{{"version", version}, {platform::OSKey(), {{"filename", filename}, {"checksum", checksum}}}};
  }

  // Each version.json with a body is served with its signature by the test
  // key beside it, unless the routes give one.
  static void routes(Json r) { server_->SetRoutes(testing::Signed(r)); }
  // The manifest's route; an expiry time long ahead is added when it has none.
  static Json manifestRoute(Json manifest) {
    // Works on a copy, so the caller's manifest stays without the field. A value that is not an
    // object is passed on unchanged, because it cannot take a key.
    if (manifest.is_object() && !manifest.contains("expires")) manifest["expires"] = kLater;
    // The manifest is turned into text here, once. A signature covers exact bytes, so the text
    // that is signed has to be the very text that is served.
    return Json{{"body", DumpJson(manifest)}};
  }

  static HttpsServer* server_;
  ScratchDir dir_;
  ScratchDir temp_;
  // Built from dir_, so dir_ must stay declared above it: members are initialised in the order of
  // declaration.
  std::string exe_ = dir_ / "tidyhawk";
  std::string old_exe_;
  FakeWindow window_;
};

HttpsServer* UpdateServiceTest::server_ = nullptr;

// Covers manifests that are accepted, whether or not they bring something newer. A manifest
// without a version is no error: the answer is false and the latest version stays empty. In the
// redirect case the signature is redirected too, since it is fetched from its own address.
TEST_F(UpdateServiceTest, CheckAnswers) {
  struct Case {
    std::string name;
    Json routes;
    bool newer;
    std::string latest;
  } cases[] = {
      {"newer", {{kManifest, manifestRoute({{"version", kNewer}})}}, true, kNewer},
      {"capitalised key", {{kManifest, {{"body", R"({"Version":"99.0.0","Expires":"2099-01-01T00:00:00Z"})"}}}}, true,
       kNewer},
      {"text after the JSON",
       {{kManifest, {{"body", R"({"version":"99.0.0","expires":"2099-01-01T00:00:00Z"} <html>oops)"}}}}, true, kNewer},
      {"same", {{kManifest, manifestRoute({{"version", Version()}})}}, false, Version()},
      {"no version", {{kManifest, manifestRoute({{"windows", {{"filename", "x.exe"}}}})}}, false, ""},
      {"https redirect",
       {{kManifest, {{"redirect", "/moved/version.json"}}},
        {kManifest + ".sig", {{"redirect", "/moved/version.json.sig"}}},
        {"/moved/version.json", manifestRoute({{"version", kNewer}})}},
       true,
       kNewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(c.routes);
    // A new service for each case, so a manifest stored by the case before cannot supply the
    // answer.
    auto s = service();
    Result<bool> got = s->CheckForUpdates();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.newer);
    // The conversion goes through to_json, so the comparison below also pins the key names the
    // page reads.
    Json info = s->GetUpdateInfo();
    // None of these manifests has a file for this system: nothing to install,
    // and the download address is the update folder.
    EXPECT_EQ(info, (Json{{"available", c.newer},
                          {"currentVersion", Version()},
                          {"latestVersion", c.latest},
                          {"packageManaged", false},
                          {"installable", false},
                          {"downloadUrl", s->UpdateFolder()}}));
  }
}

// Each case breaks one step between the address and the parsed manifest, and checks both the
// message and the error kind, because the page acts on the kind.
TEST_F(UpdateServiceTest, CheckFailures) {
  // Offline, refused, untrusted, too slow, an HTTP error or a manifest cut
  // off: the server gave no usable answer (kUnreachable, which the page takes
  // for "offline" and opens without a failure). A manifest that arrives but
  // is not one, or an address the program refuses, is a fault of another kind.
  constexpr ErrorKind kOffline = ErrorKind::kUnreachable;
  struct Case {
    std::string name;
    Json routes;
    std::string message;  // exact, or the beginning when it ends in ": "
    ErrorKind kind;
    UpdaterOptions options;
  } cases[] = {
      {"404", Json::object(), "the update server returned 404 Not Found", kOffline, options()},
      {"500", {{kManifest, {{"status", 500}, {"body", "{}"}}}}, "the update server returned 500 Internal Server Error",
       kOffline, options()},
      {"cut off",
       {{kManifest, {{"body", R"({"version": "99.0.0", "linux": {"filename": "tidyhawk"}})"}, {"drop_after", 12}}}},
       "could not read the update manifest: ", kOffline, options()},
      {"not json", {{kManifest, {{"body", "<html>"}}}}, "could not read the update manifest: ", ErrorKind::kOther,
       options()},
      {"redirect to http",
       {{kManifest, {{"redirect", "http://127.0.0.1:1/desktop/tidyhawk/version.json"}}}},
       "could not reach the update server: ", kOffline,
       options()},
      {"time limit", {{kManifest, {{"stall", 3}, {"body", "{}"}}}}, "could not reach the update server: ", kOffline, [&] {
         // 300 ms instead of the fixture's 2 seconds, so the case is over sooner.
         UpdaterOptions o = options();
         o.ManifestTimeLimit = 300ms;
         return o;
       }()},
      {"unreachable", Json::object(), "could not reach the update server: ", kOffline, [&] {
         // Nothing accepts the connection on this port, so this fails on connecting and not on the
         // time limit.
         UpdaterOptions o = options();
         o.BaseUrl = "https://127.0.0.1:" + std::to_string(closedPort());
         return o;
       }()},
      {"unresolvable", Json::object(), "could not reach the update server: ", kOffline, [&] {
         // The .invalid top-level domain is reserved and never resolves, so this fails at the name
         // lookup.
         UpdaterOptions o = options();
         o.BaseUrl = "https://tidyhawk-updates.invalid";
         return o;
       }()},
      {"certificate not trusted", {{kManifest, manifestRoute({{"version", kNewer}})}},
       "could not reach the update server: ", kOffline, [&] {
         // An empty CaFile means the system's authorities, which do not know the test server's.
         // The manifest published here is a good one, so TLS alone stops the check.
         UpdaterOptions o = options();
         o.CaFile = "";
         return o;
       }()},
      {"plain http address", Json::object(), "refusing a non-https address: http://127.0.0.1:1/desktop/tidyhawk/version.json",
       ErrorKind::kOther,
       [&] {
         // The address itself is refused, so this counts as a wrong setting and not as being
         // offline. The expected message also shows how the manifest's address is put together
         // from the base.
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
    // Where the end of a message depends on the network or the JSON parser, only its fixed
    // beginning is compared.
    if (c.message.ends_with(": "))
      EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
    else
      EXPECT_EQ(got.error().message(), c.message);
    // "cut off" and "not json" share the same beginning of the message; only the kind tells a
    // broken transfer from a complete body that is no manifest.
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().message();
    // A failed check leaves no version behind for the page to announce.
    EXPECT_EQ(s->GetUpdateInfo().LatestVersion, "");
  }
}

// A newer, properly signed manifest is on offer, so the answer false can come only from the build
// being a development one.
TEST_F(UpdateServiceTest, DevelopmentBuildNeverAsks) {
  routes({{kManifest, manifestRoute(manifestFor(kNewer, "t", ""))}});
  // The service learns from its window context that this is a development build, which is why the
  // fixture's own window is not used here.
  FakeWindow dev("dev");
  Service s(options());
  s.Startup(&dev);
  EXPECT_EQ(s.CheckForUpdates(), false);
  UpdateInfo info = s.GetUpdateInfo();
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(info.LatestVersion, "");
  // The current version is still the one compiled in, not the "dev" given to the window.
  EXPECT_EQ(info.CurrentVersion, Version());
  EXPECT_EQ(s.GetCurrentVersion(), Version());
  EXPECT_EQ(s.ApplyUpdate().error().message(), "updating is disabled in development builds");
}

// Takes one service through the refusals in turn: nothing checked yet, nothing newer, and
// something newer without a file to install.
TEST_F(UpdateServiceTest, ApplyRefusesWithoutANewerDownload) {
  auto s = service();
  EXPECT_EQ(s->ApplyUpdate().error().message(), "no update has been checked for yet");

  routes({{kManifest, manifestRoute(manifestFor(Version(), "t", ""))}});
  ASSERT_EQ(s->CheckForUpdates(), false);
  EXPECT_EQ(s->ApplyUpdate().error().message(), "no newer version is available");

  // The first manifest has no entry for this system, the second has one with an empty filename.
  // Both count as having no download.
  for (Json m : {Json{{"version", kNewer}}, manifestFor(kNewer, "", "ab")}) {
    routes({{kManifest, manifestRoute(m)}});
    // The check still answers true: a newer version is announced even when it cannot be installed
    // from here.
    ASSERT_EQ(s->CheckForUpdates(), true);
    EXPECT_EQ(s->ApplyUpdate().error().message(), "the manifest has no download for " + platform::OSKey());
  }
  EXPECT_EQ(ReadText(exe_), old_exe_);
}

TEST_F(UpdateServiceTest, OnlyASignedCurrentNewerManifestInstalls) {
  // Every case publishes a real update beside its manifest: a refusal that
  // let it through would install it.
  const std::string update = "#!/bin/sh\necho new\n";
  // options() trusts dev alone. The other three are fresh keys that can become trusted only
  // through a chain starting at dev.
  const TestKey dev = TestKey::Dev(), other = TestKey::New(), second = TestKey::New(), third = TestKey::New();
  // A null expiry leaves the field out altogether. The bodies are built here and not by
  // manifestRoute, which would add the missing expiry.
  auto manifest = [&](const std::string& version, const Json& expires) {
    Json m = manifestFor(version, "tidyhawk.bin", sha256(update));
    if (!expires.is_null()) m["expires"] = expires;
    return DumpJson(m);
  };
  const std::string good = manifest(kNewer, kLater);
  // Flips the lowest bit of one byte. At the start of "99.0.0" this turns '9' (0x39) into '8'
  // (0x38), giving "89.0.0": still valid JSON and still a newer version, so nothing but the
  // signature can catch it.
  auto flipped = [](std::string s, size_t at) {
    s[at] ^= 0x01;
    return s;
  };
  // version.json.sig with one byte of its signature changed.
  auto damaged = [&](const std::string& body) {
    // The byte is changed in the decoded signature and encoded again, so the file stays readable
    // and the refusal comes from verifying. Index 10 lies well inside the 64 bytes of an Ed25519
    // signature.
    Json sig = Json::parse(testing::SignatureFile(dev, body));
    sig["signature"] = EncodeBase64(flipped(*DecodeBase64(sig["signature"].get<std::string>()), 10));
    return DumpJson(sig);
  };
  // Names the right next key but with a broken signature, so the chain has to fail at its first
  // link.
  Json damagedLink = testing::ChainLink(dev, second);
  damagedLink["signature"] = EncodeBase64(flipped(*DecodeBase64(damagedLink["signature"].get<std::string>()), 3));

  const std::string notTrusted = "the update manifest is signed by a key this program does not trust";
  const std::string noMatch =
      "the update manifest does not match its signature: it was changed after signing, or the signature is damaged";
  // Links are counted from 1 in the messages, starting with the one the trusted key must have
  // signed.
  const std::string firstLink =
      "the update manifest's key chain is broken: link 1 is not signed by a key this program trusts";
  // The two refusals are separate because they fall at different steps: a signed manifest with an
  // older or equal version passes the check and is turned down by ApplyUpdate. With a chain
  // present, the manifest must be signed by the key the chain ends at; in the last case even the
  // trusted key itself is refused.
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> signature;  // version.json.sig; none: not published
    std::string check;                     // the check's refusal; empty: accepted
    std::string apply;                     // ApplyUpdate's refusal; empty: installs
  } cases[] = {
      {"signed by the trusted key", good, testing::SignatureFile(dev, good), "", ""},
      {"not signed", good, std::nullopt,
       "the update manifest is not signed: the update server publishes no version.json.sig", ""},
      {"signed by another key", good, testing::SignatureFile(other, good), notTrusted, ""},
      {"one byte of the manifest changed", flipped(good, good.find(kNewer)), testing::SignatureFile(dev, good),
       noMatch, ""},
      {"one byte of the signature changed", good, damaged(good), noMatch, ""},
      {"a signature that is not JSON", good, "garbage",
       "the update manifest's signature (version.json.sig) is not readable: it is not JSON", ""},
      {"an older version", manifest("0.0.1", kLater), testing::SignatureFile(dev, manifest("0.0.1", kLater)), "",
       fmt::format("the update server offers version 0.0.1, older than this one ({}); an update never goes back",
                   Version())},
      {"the same version", manifest(Version(), kLater), testing::SignatureFile(dev, manifest(Version(), kLater)), "",
       "no newer version is available"},
      {"expired", manifest(kNewer, "2020-01-01T00:00:00Z"),
       testing::SignatureFile(dev, manifest(kNewer, "2020-01-01T00:00:00Z")),
       "the update manifest expired at 2020-01-01T00:00:00Z; the update server publishes no current one", ""},
      {"no expiry time", manifest(kNewer, nullptr), testing::SignatureFile(dev, manifest(kNewer, nullptr)),
       "the update manifest has no expiry time (\"expires\")", ""},
      {"an expiry time that is not one", manifest(kNewer, "tomorrow"),
       testing::SignatureFile(dev, manifest(kNewer, "tomorrow")),
       "the update manifest's expiry time is not a time of the form 2026-01-31T00:00:00Z: tomorrow", ""},
      // Key rotation: the trusted key names the next key, which may name
      // the one after it; the last signs the manifest.
      {"the next key, named by the trusted key", good,
       testing::SignatureFile(second, good, Json::array({testing::ChainLink(dev, second)})), "", ""},
      {"two keys on", good,
       testing::SignatureFile(third, good,
                              Json::array({testing::ChainLink(dev, second), testing::ChainLink(second, third)})),
       "", ""},
      {"a chain from an untrusted key", good,
       testing::SignatureFile(second, good, Json::array({testing::ChainLink(other, second)})), firstLink, ""},
      {"a chain link with a byte changed", good, testing::SignatureFile(second, good, Json::array({damagedLink})),
       firstLink, ""},
      {"a chain whose second link is signed by another key", good,
       testing::SignatureFile(third, good,
                              Json::array({testing::ChainLink(dev, second), testing::ChainLink(other, third)})),
       "the update manifest's key chain is broken: link 2 is not signed by the key of the link before it", ""},
      {"a chain longer than any rotation makes", good,
       testing::SignatureFile(second, good,
                              [&] {
                                Json chain = Json::array({testing::ChainLink(dev, second)});
                                // One link from dev plus 16 more makes 17, one above the limit of
                                // 16. The added links are properly signed by second for itself, so
                                // the length is the only thing wrong.
                                for (int i = 0; i < 16; ++i) chain.push_back(testing::ChainLink(second, second));
                                return chain;
                              }()),
       "the update manifest's signature (version.json.sig) is not readable: its chain has more than 16 links", ""},
      {"signed by a key the chain does not lead to", good,
       testing::SignatureFile(dev, good, Json::array({testing::ChainLink(dev, second)})),
       "the update manifest is signed by a key its key chain does not lead to", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body goes in as it is, without manifestRoute, so that a damaged or incomplete manifest
    // reaches the service unchanged. The explicit ".sig" route keeps routes() from adding a good
    // signature over the one under test.
    Json r = {{kManifest, {{"body", c.body}}},
              {kManifest + ".sig", c.signature ? Json{{"body", *c.signature}} : Json{{"status", 404}}},
              {"/desktop/tidyhawk/tidyhawk.bin", {{"body", update}}}};
    routes(r);
    // An earlier case may have installed the update, and the refusals below compare against the
    // old bytes.
    testing::WriteText(exe_, old_exe_);
    auto s = service();
    Result<bool> checked = s->CheckForUpdates();
    if (c.check.empty()) {
      ASSERT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.check);
      // A refused manifest must not look like being offline, or the page would open without
      // telling of the failure.
      EXPECT_NE(checked.error().kind(), ErrorKind::kUnreachable);
      EXPECT_FALSE(s->GetUpdateInfo().Available);
    }
    // Called after a refused check as well, to show that the refusal also bars the installation
    // and not just the announcement.
    Status st = s->ApplyUpdate();
    if (c.check.empty() && c.apply.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(ReadText(exe_), update);
    } else {
      ASSERT_FALSE(st);
      // A refused manifest is refused again, with the same reason.
      EXPECT_EQ(st.error().message(), c.check.empty() ? c.apply : c.check);
      EXPECT_EQ(ReadText(exe_), old_exe_);
    }
    // Holds after success and refusal alike: no download is left in the temporary folder and no
    // side file, such as the ".old" one, beside the executable.
    EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});
  }
}

// The second check meets the same manifest with its signature gone. If the first, accepted
// manifest were kept, ApplyUpdate could still install from it.
TEST_F(UpdateServiceTest, ARefusedCheckForgetsTheManifestBefore) {
  routes({{kManifest, manifestRoute(manifestFor(kNewer, "tidyhawk.bin", "ab"))}});
  auto s = service();
  ASSERT_EQ(s->CheckForUpdates(), true);
  routes({{kManifest, manifestRoute(manifestFor(kNewer, "tidyhawk.bin", "ab"))}, {kManifest + ".sig", {{"status", 404}}}});
  ASSERT_FALSE(s->CheckForUpdates());
  EXPECT_EQ(s->GetUpdateInfo().LatestVersion, "");
  // The reason comes from the last check. It is not "no update has been checked for yet", although
  // no manifest is stored any more.
  EXPECT_EQ(s->ApplyUpdate().error().message(),
            "the update manifest is not signed: the update server publishes no version.json.sig");
}

TEST_F(UpdateServiceTest, DownloadFailuresLeaveNothingBehind) {
  // Longer than the 70000 bytes after which two of the routes break off or stall, so those cases
  // fail in the middle of the body.
  const std::string body(200000, 'x');
  const std::string sum = sha256(body);
  // An empty checksum does not switch the verification off; it fails like a wrong one. A trailing
  // blank is not trimmed either. The stall of 4 seconds is over the 2 second download limit.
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
    // The manifest itself is good in each case, so the check succeeds and the failure belongs to
    // the download or its checksum.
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
    // A found update that could not be installed is never taken for offline.
    EXPECT_NE(st.error().kind(), ErrorKind::kUnreachable);
    // The partly written or rejected download is removed, and the executable's folder is as it was
    // before the attempt.
    EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
    EXPECT_EQ(ReadText(exe_), old_exe_);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});
  }
}

// The whole way from check to restart. The installed file is a shell script, so the marker file
// proves that the new version ran, and not merely that some process was started.
TEST_F(UpdateServiceTest, UpdateThenRestartRunsTheNewExecutable) {
  // The new version writes the number of its arguments to a marker file.
  const std::string marker = dir_ / "started";
  const std::string script = "#!/bin/sh\necho \"$#\" > '" + marker + "'\n";
  // The checksum is published in capitals, so an installation here also shows that the case of the
  // hex digits does not matter.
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
  // The window is asked to quit exactly once, after the new process could be started.
  EXPECT_EQ(window_.quits(), 1);
  // The new process runs on its own and may not have written yet, so the marker is polled: 100
  // tries of 50 ms, 5 seconds at most.
  for (int i = 0; i < 100 && ReadText(marker).empty(); ++i) std::this_thread::sleep_for(50ms);
  // $# does not count the program's own name, and no RestartArgs were set, hence 0.
  EXPECT_EQ(ReadText(marker), "0\n");
}

TEST_F(UpdateServiceTest, RestartThatCannotStartDoesNotQuit) {
  UpdaterOptions o = options();
  // A path without a file behind it does not keep the service from being built; the error comes
  // from RestartApp.
  o.ExecutablePath = dir_ / "missing";
  auto s = service(o);
  Status st = s->RestartApp();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("could not restart: ")) << st.error().message();
  // Quitting now would close the running program with no other to take its place.
  EXPECT_EQ(window_.quits(), 0);
}

TEST_F(UpdateServiceTest, DownloadPageForThisSystem) {
  UpdaterOptions o = options();
  // The base ends in a slash and the folder's path begins with one. The expected address has a
  // single slash between them, so the one at the end of the base is dropped.
  o.BaseUrl = "https://updates.example/";
  auto s = service(o);
  // Before any check: the update folder, never the Windows installer.
  s->OpenDownloadPage();
  EXPECT_EQ(window_.urls(), std::vector<std::string>{"https://updates.example/desktop/tidyhawk/"});
}

// The address is chosen in steps: the manifest's "download" if it is usable, else the platform's
// file, else the update folder. Each case removes or spoils one step to reach the next.
TEST_F(UpdateServiceTest, DownloadAddressFromTheManifest) {
  const std::string folder = server_->base() + "/desktop/tidyhawk/";
  // Present in each manifest with a download of its own, so a mix-up of the systems would show as
  // the Windows installer's address.
  const Json windows = {{"filename", "tidyhawk.exe"}, {"checksum", "ab"}, {"download", "Tidyhawk-Setup.exe"}};
  struct Case {
    std::string name;
    // Null leaves the "linux" entry out of the manifest, as opposed to an entry without usable
    // fields.
    Json linux;
    std::string url;
  } cases[] = {
      {"no linux entry", nullptr, folder},
      {"the linux file", {{"filename", "tidyhawk-99.bin"}}, folder + "tidyhawk-99.bin"},
      {"a file named for download", {{"filename", "tidyhawk-99.bin"}, {"download", "tidyhawk_99_amd64.deb"}},
       folder + "tidyhawk_99_amd64.deb"},
      {"an https address", {{"filename", "t"}, {"download", "https://example.org/tidyhawk/linux"}},
       "https://example.org/tidyhawk/linux"},
      // What the folder's address cannot take as it is, or what is not
      // https, falls back to the linux file.
      {"a path", {{"filename", "t"}, {"download", "../../elsewhere"}}, folder + "t"},
      {"another scheme", {{"filename", "t"}, {"download", "javascript:alert(1)"}}, folder + "t"},
      {"plain http", {{"filename", "t"}, {"download", "http://example.org/x"}}, folder + "t"},
      {"a blank in the address", {{"filename", "t"}, {"download", "https://example.org/a b"}}, folder + "t"},
      {"an unusable filename", {{"filename", "../t"}}, folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json m = {{"version", kNewer}, {"windows", windows}};
    if (!c.linux.is_null()) m["linux"] = c.linux;
    routes({{kManifest, manifestRoute(m)}});
    // A window for each case, so the list of opened addresses holds this case's alone.
    FakeWindow window;
    Service s(options());
    s.Startup(&window);
    ASSERT_EQ(s.CheckForUpdates(), true);
    EXPECT_EQ(s.GetUpdateInfo().DownloadUrl, c.url);
    // The browser has to be sent to the same address the page was shown.
    s.OpenDownloadPage();
    EXPECT_EQ(window.urls(), std::vector<std::string>{c.url});
  }
}

// The same manifest and files are used with the setting on and off, so the different outcomes come
// from the setting alone.
TEST_F(UpdateServiceTest, PackageManagedCopyAnnouncesButNeverInstalls) {
  // The build setting is the default; a test sets it either way.
  EXPECT_EQ(UpdaterOptions{}.PackageManaged, TIDYHAWK_PACKAGE_MANAGED != 0);

  const std::string script = "#!/bin/sh\nexit 0\n";
  const std::string folder = server_->base() + "/desktop/tidyhawk/";
  routes({{kManifest, manifestRoute({{"version", kNewer},
                                     {"linux", {{"filename", "tidyhawk.bin"}, {"checksum", sha256(script)}}},
                                     {"windows", {{"filename", "tidyhawk.exe"}, {"checksum", sha256(script)}}}})},
          {"/desktop/tidyhawk/tidyhawk.bin", {{"body", script}}}});
  // The managed pass comes first: the self-updating one replaces the executable, after which the
  // comparison with the old bytes would fail.
  for (bool managed : {true, false}) {
    SCOPED_TRACE(managed ? "package-managed" : "self-updating");
    UpdaterOptions o = options();
    o.PackageManaged = managed;
    auto s = service(o);
    ASSERT_EQ(s->CheckForUpdates(), true);
    // The newer version is announced with its address either way; just "packageManaged" and
    // "installable" differ.
    EXPECT_EQ(Json(s->GetUpdateInfo()), (Json{{"available", true},
                                              {"currentVersion", Version()},
                                              {"latestVersion", kNewer},
                                              {"packageManaged", managed},
                                              {"installable", !managed},
                                              {"downloadUrl", folder + "tidyhawk.bin"}}));
    if (managed) {
      Status st = s->ApplyUpdate();
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(),
                "this copy is installed by the system's package manager and does not replace its own files; "
                "update it with the package manager");
      EXPECT_EQ(ReadText(exe_), old_exe_);
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});
      EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(s->ApplyUpdate());
      EXPECT_EQ(ReadText(exe_), script);
    }
  }
  // The download button of a package-managed copy opens the linux file.
  UpdaterOptions o = options();
  o.PackageManaged = true;
  FakeWindow window;
  Service s(o);
  s.Startup(&window);
  ASSERT_EQ(s.CheckForUpdates(), true);
  s.OpenDownloadPage();
  EXPECT_EQ(window.urls(), std::vector<std::string>{folder + "tidyhawk.bin"});
}

// Guards against a program being replaced by another one's file. The three scripts differ in their
// text, so the bytes found afterwards tell which file was installed.
TEST_F(UpdateServiceTest, EachProgramTakesOnlyItsOwnFile) {
  const std::string desktop = "#!/bin/sh\necho desktop\n";
  const std::string web = "#!/bin/sh\necho web\n";
  const std::string cli = "#!/bin/sh\necho cli\n";
  const Json files = {{"/desktop/tidyhawk/tidyhawk.bin", {{"body", desktop}}},
                      {"/desktop/tidyhawk/tidyhawk-web.bin", {{"body", web}}},
                      {"/desktop/tidyhawk/tidyhawk-cli.bin", {{"body", cli}}}};
  // The desktop file sits directly in the system's entry, while the other two programs have
  // entries of their own nested inside it.
  const Json withAll = {{"version", kNewer},
                        {"linux",
                         {{"filename", "tidyhawk.bin"},
                          {"checksum", sha256(desktop)},
                          {"web", {{"filename", "tidyhawk-web.bin"}, {"checksum", sha256(web)}}},
                          {"cli", {{"filename", "tidyhawk-cli.bin"}, {"checksum", sha256(cli)}}}}}};
  // A manifest from before the browser shell and the command line had files.
  const Json old = manifestFor(kNewer, "tidyhawk.bin", sha256(desktop));
  struct Case {
    std::string name;
    Program program;
    Json manifest;
    std::string installed;  // the executable afterwards; empty for a refusal
  } cases[] = {
      {"desktop", Program::kDesktop, withAll, desktop},
      {"browser shell", Program::kWeb, withAll, web},
      {"command line", Program::kCli, withAll, cli},
      {"desktop, old manifest", Program::kDesktop, old, desktop},
      {"browser shell, old manifest", Program::kWeb, old, ""},
      {"command line, old manifest", Program::kCli, old, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the shared file routes, to which this case's manifest is added. The three files
    // are on the server in each case, even where the manifest does not name them.
    Json r = files;
    r[kManifest] = manifestRoute(c.manifest);
    routes(r);
    // The case before may have installed its file, so the old executable is put back.
    testing::WriteText(exe_, old_exe_);
    UpdaterOptions o = options();
    o.Which = c.program;
    auto s = service(o);
    ASSERT_EQ(s->CheckForUpdates(), true);
    // What the page is told must agree with what ApplyUpdate then does. The check is true in
    // either case, since the version is newer for the program whether or not it has a file.
    EXPECT_EQ(s->GetUpdateInfo().Installable, !c.installed.empty());
    Status st = s->ApplyUpdate();
    if (c.installed.empty()) {
      ASSERT_FALSE(st);
      // There is no falling back to the desktop file, although the old manifest has one for this
      // system: it would turn this program into another.
      EXPECT_EQ(st.error().message(),
                fmt::format("the update server publishes no {} for linux, so this program is not updated; "
                            "download the new version by hand",
                            ProgramName(c.program)));
      EXPECT_EQ(ReadText(exe_), old_exe_);
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(ReadText(exe_), c.installed);
    }
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"tidyhawk"});
    EXPECT_EQ(temp_.Names(), std::vector<std::string>{});
  }
}

TEST_F(UpdateServiceTest, BrowserShellRestartsAsItselfWithItsArguments) {
  // The new browser shell writes its arguments, one a line, to a marker file.
  const std::string marker = dir_ / "started";
  // "$@" in quotes passes each argument on whole, so one with a blank stays on one line and an
  // empty one gives an empty line.
  const std::string web = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + "'\n";
  // Writes a different text to the same marker, so a mistaken installation of the desktop file
  // would show there too.
  const std::string desktop = "#!/bin/sh\necho desktop > '" + marker + "'\n";
  routes({{kManifest, manifestRoute({{"version", kNewer},
                                     {"linux",
                                      {{"filename", "tidyhawk.bin"},
                                       {"checksum", sha256(desktop)},
                                       {"web", {{"filename", "tidyhawk-web.bin"}, {"checksum", sha256(web)}}}}}})},
          {"/desktop/tidyhawk/tidyhawk.bin", {{"body", desktop}}},
          {"/desktop/tidyhawk/tidyhawk-web.bin", {{"body", web}}}});
  UpdaterOptions o = options();
  o.Which = Program::kWeb;
  // The argument with a blank and the empty one are the hard ones: they would be split or lost if
  // the arguments were joined into one command line and parsed again.
  o.RestartArgs = {"--port", "8123", "--update-server", "https://staging.example/a b", "", "--no-open"};
  auto s = service(o);
  ASSERT_EQ(s->CheckForUpdates(), true);
  Status st = s->ApplyUpdate();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadText(exe_), web);

  st = s->RestartApp();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(window_.quits(), 1);
  // Six arguments make six lines; the two line breaks in a row before "--no-open" are the empty
  // argument.
  const std::string want = "--port\n8123\n--update-server\nhttps://staging.example/a b\n\n--no-open\n";
  // Waits for the full text and not just for some text, because the marker can be read while it is
  // still being written. The limit is again 100 times 50 ms.
  for (int i = 0; i < 100 && ReadText(marker) != want; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadText(marker), want);
}

}  // namespace
}  // namespace tidyhawk::updater
