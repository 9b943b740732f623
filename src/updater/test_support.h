// Helpers shared by the updater tests: scratch folders, a recording window
// context, the loopback HTTPS server of testdata/https_server.py and signed
// manifests (OpenSSL's Ed25519).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/window_context.h"
#include "testsupport/temp_dir.h"
#include "updater/signature.h"

extern char** environ;

namespace tidyhawk::updater::testing {

namespace fs = std::filesystem;

// A folder made for one test in the build folder and removed with
// everything in it afterwards.
struct ScratchDir : testsupport::TempDir {
  ScratchDir() : testsupport::TempDir("tidyhawk-updater-test") {}
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Records what the service asks of the window.
class FakeWindow final : public WindowContext {
 public:
  explicit FakeWindow(std::string build_type = "production") : build_type_(std::move(build_type)) {}
  void Emit(std::string_view, const Json&) override {}
  Context::Ptr NewContext() override { return root_->Derive(); }
  std::string BuildType() const override { return build_type_; }
  Status OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
    return Ok();
  }
  void Quit() override { quits_++; }

  int quits() const { return quits_; }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  const std::string build_type_;
  Context::Ptr root_ = Context::Background();
  std::atomic<int> quits_{0};
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

// testdata/https_server.py on 127.0.0.1 with its own certificate authority.
// Routes are rewritten per test with SetRoutes.
class HttpsServer {
 public:
  HttpsServer() {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(TIDYHAWK_SOURCE_DIR) + "/src/updater/testdata/https_server.py";
    std::string dir = dir_.path().string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), dir.data(), nullptr};
    int err = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    if (err != 0) {
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~HttpsServer() {
    ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return port_ > 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return dir_ / "ca.crt"; }
  void SetRoutes(const Json& routes) {
    std::string tmp = dir_ / "routes.json.tmp";
    WriteText(tmp, DumpJson(routes));
    fs::rename(tmp, dir_ / "routes.json");
  }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// An Ed25519 private key that signs manifests in tests.
class TestKey {
 public:
  // The test key that development builds trust (testdata/update_test_key.pem).
  static TestKey Dev() {
    std::string path = std::string(TIDYHAWK_SOURCE_DIR) + "/src/updater/testdata/update_test_key.pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) std::abort();
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) std::abort();
    return TestKey(key);
  }
  // A key nobody trusts until a test says so.
  static TestKey New() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) std::abort();
    return TestKey(key);
  }

  // Writes the private key (PEM, owner only) or the public key to `path`.
  void WritePrivateKey(const std::string& path) const { write(path, true); }
  void WritePublicKey(const std::string& path) const { write(path, false); }

  // The raw 32-byte public key.
  std::string PublicKey() const {
    std::string out(32, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
  }
  // The raw 64-byte signature of `message`.
  std::string Sign(std::string_view message) const {
    std::string out(64, '\0');
    size_t len = out.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      std::abort();
    EVP_MD_CTX_free(ctx);
    return out;
  }

 private:
  explicit TestKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}
  void write(const std::string& path, bool is_private) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::abort();
    ::fchmod(::fileno(f), 0600);
    const int ok = is_private ? PEM_write_PrivateKey(f, key_.get(), nullptr, nullptr, 0, nullptr, nullptr)
                              : PEM_write_PUBKEY(f, key_.get());
    std::fclose(f);
    if (ok != 1) std::abort();
  }
  std::shared_ptr<EVP_PKEY> key_;
};

// The link of a signature's key chain by which `by` names `next`.
inline Json ChainLink(const TestKey& by, const TestKey& next) {
  return Json{{"key", EncodeBase64(next.PublicKey())}, {"signature", EncodeBase64(by.Sign(NextKeyMessage(next.PublicKey())))}};
}

// The text of version.json.sig for the exact bytes of `manifest`.
inline std::string SignatureFile(const TestKey& key, std::string_view manifest, const Json& chain = nullptr) {
  Json sig = {{"key", EncodeBase64(key.PublicKey())}, {"signature", EncodeBase64(key.Sign(manifest))}};
  if (!chain.is_null()) sig["chain"] = chain;
  return DumpJson(sig);
}

// `routes` with a version.json.sig beside each version.json that has a body
// and no signature of its own, signed by the test key.
inline Json Signed(Json routes) {
  const TestKey key = TestKey::Dev();
  Json out = routes;
  for (auto it = routes.begin(); it != routes.end(); ++it) {
    if (!it.key().ends_with("/version.json") || !it.value().contains("body")) continue;
    if (!routes.contains(it.key() + ".sig"))
      out[it.key() + ".sig"] = Json{{"body", SignatureFile(key, it.value()["body"].get<std::string>())}};
  }
  return out;
}

}  // namespace tidyhawk::updater::testing
