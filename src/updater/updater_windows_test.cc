// The Windows parts of the updater: BCrypt's SHA-256, temporary files, the
// swap of a running executable, and a signed update over WinHTTP.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <ed25519_tweetnacl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/utf16.h"
#include "tests/windows/testdir.h"
#include "platform/relaunch.h"
#include "updater/replace.h"
#include "updater/service.h"
#include "updater/sha256.h"
#include "platform/tempfile.h"
#include "updater/signature.h"
#include "updater/version.h"

#include <wincrypt.h>

namespace tidyhawk::updater {
namespace {

namespace fs = std::filesystem;
using tidyhawk::testing::TestDir;

std::string readFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(fs::u8path(path), std::ios::binary) << data;
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(platform::Widen(path).c_str()); }

TEST(Sha256Windows, KnownDigests) {
  struct Case {
    std::vector<std::string> pieces;
    std::string digest;
  };
  const std::string million(1000000, 'a');
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "b", "", "c"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{million.substr(0, 333333), million.substr(333333)},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto h = Sha256::New();
    ASSERT_TRUE(h) << h.error().message();
    for (const auto& p : c.pieces) (*h)->Update(p);
    EXPECT_EQ((*h)->HexDigest(), c.digest);
  }
}

TEST(TempFileWindows, NewFileWithExtensionAndNeverAnExistingOne) {
  TestDir dir;
  auto f = platform::CreateTempFile(dir.str(), "tidyhawk-update-", ".exe");
  ASSERT_TRUE(f) << f.error().message();
  const std::string path = (*f)->path();
  const auto u8name = fs::u8path(path).filename().u8string();
  const std::string name(u8name.begin(), u8name.end());
  EXPECT_THAT(name, ::testing::StartsWith("tidyhawk-update-"));
  EXPECT_THAT(name, ::testing::EndsWith(".exe"));
  ASSERT_TRUE((*f)->Write("hello "));
  ASSERT_TRUE((*f)->Write("world"));
  ASSERT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ(readFile(path), "hello world");
  auto in = platform::OpenInputFile(path);
  ASSERT_TRUE(in);
  EXPECT_EQ(*(*in)->ReadAll(), "hello world");
  in->reset();
  EXPECT_TRUE(platform::RemoveFile(path));
  EXPECT_TRUE(platform::RemoveFile(path)) << "a file already gone is not an error";
  EXPECT_FALSE(platform::OpenInputFile(path));
  EXPECT_FALSE(platform::DefaultTempDir().empty());
}

// Run by the swap test in a copy of this binary, so that the copy's file is
// the image of a running program.
TEST(ReplaceWindows, DISABLED_StayRunning) { Sleep(60000); }

TEST(ReplaceWindows, SwapOfARunningExecutableLeavesAHiddenOld) {
  TestDir dir;
  auto self = platform::RunningExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  const std::string exe = dir.str("app.exe");
  ASSERT_TRUE(CopyFileW(platform::Widen(*self).c_str(), platform::Widen(exe).c_str(), FALSE));
  const std::string old = OldSidePath(exe);
  // An ".old" left by an earlier update is deleted before the swap.
  writeFile(old, "stale");
  SetFileAttributesW(platform::Widen(old).c_str(), FILE_ATTRIBUTE_HIDDEN);

  std::wstring cmd = L"\"" + platform::Widen(exe) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=ReplaceWindows.DISABLED_StayRunning";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi));
  WaitForInputIdle(pi.hProcess, 2000);
  Sleep(1500);  // until the loader has mapped the image

  const std::string update = dir.str("download.exe");
  writeFile(update, "new version");
  Status st = InstallExecutable(update, exe, DefaultReplaceOps());
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(readFile(exe), "new version");
  EXPECT_FALSE(fs::exists(fs::u8path(NewSidePath(exe))));
  const DWORD a = attributes(old);
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << "the running program's file could be deleted";
  EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(fs::file_size(fs::u8path(old)), fs::file_size(fs::u8path(*self)));

  // The next update deletes the hidden ".old" (nothing runs it any more).
  writeFile(update, "newer version");
  ASSERT_TRUE(InstallExecutable(update, exe, DefaultReplaceOps()));
  EXPECT_EQ(readFile(exe), "newer version");
  EXPECT_EQ(attributes(old), INVALID_FILE_ATTRIBUTES);
}

TEST(ReplaceWindows, FailedSwapIsRolledBack) {
  TestDir dir;
  const std::string exe = dir.str("app.exe");
  writeFile(exe, "old version");
  const std::string update = dir.str("download.exe");
  writeFile(update, "new version");
  ReplaceOps ops = DefaultReplaceOps();
  auto rename = ops.Rename;
  ops.Rename = [&](const std::string& from, const std::string& to) -> Status {
    if (from == NewSidePath(exe)) return Fail("refused");
    return rename(from, to);
  };
  Status st = InstallExecutable(update, exe, ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the update failed and was rolled back: refused");
  EXPECT_EQ(readFile(exe), "old version");
}

TEST(RelaunchWindows, StartsAndReportsAMissingProgram) {
  TestDir dir;
  Status st = platform::StartDetached(dir.str("missing.exe"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("start " + dir.str("missing.exe") + ": "));
}

// The update check over WinHTTP against the loopback HTTPS server that ctest
// starts natively (cmake/https-fixture.sh). The server's authority is made
// for the run; the test trusts it in the Root store of its own wine prefix
// for the length of the test, since WinHTTP takes its trust
// from the system only. Nowhere else may a test add an authority, so these
// run only under wine.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class FakeWindow final : public WindowContext {
 public:
  void Emit(std::string_view, const Json&) override {}
  Context::Ptr NewContext() override { return root_->Derive(); }
  std::string BuildType() const override { return "production"; }
  Status OpenURL(const std::string&) override { return Ok(); }
  void Quit() override {}

 private:
  Context::Ptr root_ = Context::Background();
};

// Adds a certificate to the machine's Root store; removes it again.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& pem) {
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n,
                              nullptr, nullptr))
      return;
    std::vector<BYTE> der(n);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n,
                              nullptr, nullptr))
      return;
    // The machine's Root store as the registry holds it: wine builds its
    // trusted roots from there (and from the host's) when a process first
    // needs them.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\SystemCertificates\\Root", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      return;
    store_ = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key_);
    if (!store_) return;
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_REPLACE_EXISTING,
                                     &cert_);
    // A registry store writes its changes out when told to (or closed).
    CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedAuthority() {
    if (cert_) CertDeleteCertificateFromStore(cert_);  // frees cert_
    if (store_) {
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      CertCloseStore(store_, 0);
    }
    if (key_) RegCloseKey(key_);
  }
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;

  bool ok() const { return cert_ != nullptr; }

 private:
  HKEY key_ = nullptr;
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

class UpdateCheckWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TIDYHAWK_HTTPS_SERVER");
    if (!underWine() || !dir || !*dir)
      GTEST_SKIP() << "runs only under wine, with the server that ctest starts (TIDYHAWK_HTTPS_SERVER)";
    server_ = dir;
    const std::string port = readFile(server_ + "\\port");
    ASSERT_FALSE(port.empty()) << "the HTTPS test server did not start";
    base_ = "https://127.0.0.1:" + port.substr(0, port.find_first_of("\r\n"));
  }

  void routes(const Json& r) {
    writeFile(server_ + "\\routes.json.tmp", DumpJson(r));
    ASSERT_TRUE(MoveFileExW(platform::Widen(server_ + "\\routes.json.tmp").c_str(),
                            platform::Widen(server_ + "\\routes.json").c_str(), MOVEFILE_REPLACE_EXISTING));
  }

  UpdaterOptions options() {
    UpdaterOptions o;
    o.BaseUrl = base_;
    o.ManifestTimeLimit = std::chrono::seconds(10);
    o.DownloadTimeLimit = std::chrono::seconds(10);
    o.ExecutablePath = exe_;
    o.TempDir = temp_.str();
    o.TrustedKeys = {testKey()};
    return o;
  }

  // The private half of the development builds' test key
  // (testdata/update_test_key.pem), as RFC 8032's 32-byte private key.
  static std::string testSeed() {
    static const unsigned char kSeed[32] = {
        0xc2, 0x15, 0x32, 0x14, 0x92, 0x89, 0x6f, 0xb8, 0x22, 0x2f, 0x58, 0x07, 0xa0, 0x95, 0x10, 0xf6,
        0xe5, 0x4a, 0x14, 0x11, 0x63, 0xcb, 0x0d, 0x01, 0x8d, 0x23, 0x00, 0x8f, 0xc0, 0x29, 0x50, 0xf9};
    return std::string(reinterpret_cast<const char*>(kSeed), sizeof kSeed);
  }
  static std::string testKey() {
    std::string key(32, '\0');
    tweetnacl_ed25519_public_key(reinterpret_cast<unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(testSeed().data()));
    return key;
  }
  // The manifest's route and its signature's, signed with the test key.
  static Json signedManifest(const std::string& path, Json manifest) {
    manifest["expires"] = "2099-01-01T00:00:00Z";
    const std::string body = DumpJson(manifest), seed = testSeed();
    std::string sig(64, '\0');
    EXPECT_EQ(tweetnacl_ed25519_sign(reinterpret_cast<unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                     reinterpret_cast<const unsigned char*>(seed.data())),
              0);
    return Json{{path, {{"body", body}}},
                {path + ".sig",
                 {{"body", DumpJson(Json{{"key", EncodeBase64(testKey())}, {"signature", EncodeBase64(sig)}})}}}};
  }

  std::unique_ptr<Service> service(UpdaterOptions o) {
    auto s = std::make_unique<Service>(std::move(o));
    s->Startup(&window_);
    return s;
  }

  static std::string sha256(std::string_view data) {
    auto h = Sha256::New();
    (*h)->Update(data);
    return (*h)->HexDigest();
  }

  std::string server_, base_;
  TestDir dir_, temp_;
  std::string exe_ = dir_.str("tidyhawk.exe");
  FakeWindow window_;
};

const std::string kManifest = "/desktop/tidyhawk/version.json";

// Wine's secure channel now and then fails a TLS handshake with the loopback
// server when the machine is loaded (winhttp error 12157, seen only in fresh
// prefixes on a busy machine). Such a failure happens before any byte of the
// answer, so trying the same call again tests the same thing.
template <class Call>
auto retryingHandshake(Call call) {
  auto got = call();
  for (int i = 0; i < 3 && !got && got.error().message().ends_with("winhttp error 12157"); ++i) {
    Sleep(500);
    got = call();
  }
  return got;
}

// Run by the test below in a process of its own that trusts nothing extra.
TEST_F(UpdateCheckWindows, DISABLED_UntrustedAuthority) {
  Result<bool> got = service(options())->CheckForUpdates();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), ::testing::StartsWith("could not reach the update server: "));
}

TEST_F(UpdateCheckWindows, CheckAndUpdateOverHttpsWithTheSystemTrust) {
  writeFile(exe_, "old version");
  const std::string update = "new version of the program";
  Json r = signedManifest(kManifest, {{"version", "99.0.0"},
                                      {"windows", {{"filename", "Tidyhawk.exe"}, {"checksum", sha256(update)}}}});
  r["/desktop/tidyhawk/Tidyhawk.exe"] = {{"body", update}};
  routes(r);
  ASSERT_EQ(platform::OSKey(), "windows");

  // An authority the system does not trust fails the check: certificates
  // are always verified. Wine's chain engine keeps the trust it first read
  // for the life of the process, so this runs in a child process before the
  // authority is trusted here.
  {
    auto self = platform::RunningExecutablePath();
    ASSERT_TRUE(self) << self.error().message();
    std::wstring cmd = L"\"" + platform::Widen(*self) +
                       L"\" --gtest_also_run_disabled_tests --gtest_filter=UpdateCheckWindows.DISABLED_UntrustedAuthority";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << "the check against an untrusted authority did not fail as it should";
  }
  // A file of authorities cannot be given to WinHTTP: a clear error, not a
  // silent fallback to the system's trust.
  {
    UpdaterOptions o = options();
    o.CaFile = server_ + "\\ca.crt";
    Result<bool> got = service(o)->CheckForUpdates();
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(),
                ::testing::HasSubstr("a certificate authority file is not supported on this system"));
  }

  TrustedAuthority trust(readFile(server_ + "\\ca.crt"));
  ASSERT_TRUE(trust.ok()) << "could not add the test authority: " << GetLastError();
  auto s = service(options());
  Result<bool> got = retryingHandshake([&] { return s->CheckForUpdates(); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(*got);
  EXPECT_EQ(s->GetUpdateInfo().LatestVersion, "99.0.0");
  EXPECT_EQ(s->GetUpdateInfo().CurrentVersion, Version());
  Status st = retryingHandshake([&] { return s->ApplyUpdate(); });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(readFile(exe_), update);
  EXPECT_TRUE(fs::is_empty(temp_.path())) << "the download's temporary file is left";

  // A download that does not match its checksum changes nothing.
  r = signedManifest(kManifest, {{"version", "99.0.1"},
                                 {"windows", {{"filename", "Tidyhawk.exe"}, {"checksum", sha256("other")}}}});
  r["/desktop/tidyhawk/Tidyhawk.exe"] = {{"body", "tampered"}};
  routes(r);
  ASSERT_EQ(retryingHandshake([&] { return s->CheckForUpdates(); }), true);
  st = retryingHandshake([&] { return s->ApplyUpdate(); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the download does not match the published checksum");
  EXPECT_EQ(readFile(exe_), update);
  EXPECT_TRUE(fs::is_empty(temp_.path()));

  // A manifest changed after signing is refused, and nothing is fetched.
  r = signedManifest(kManifest, {{"version", "99.0.2"},
                                 {"windows", {{"filename", "Tidyhawk.exe"}, {"checksum", sha256("evil")}}}});
  r[kManifest]["body"] = r[kManifest]["body"].get<std::string>().replace(0, 1, " ");
  r["/desktop/tidyhawk/Tidyhawk.exe"] = {{"body", "evil"}};
  routes(r);
  Result<bool> refused = retryingHandshake([&] { return s->CheckForUpdates(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the update manifest does not match its signature: it was changed after signing, or the signature is "
            "damaged");
  EXPECT_FALSE(s->ApplyUpdate());
  EXPECT_EQ(readFile(exe_), update);
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

}  // namespace
}  // namespace tidyhawk::updater
