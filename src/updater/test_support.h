// Helpers shared by the updater tests: scratch folders, a recording window
// context and the loopback HTTPS server of testdata/https_server.py.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "base/window_context.h"
#include "testsupport/temp_dir.h"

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

}  // namespace tidyhawk::updater::testing
