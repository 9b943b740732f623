// The page bridge of the real executables: tidyhawk-web runs the built-in
// catalogue on a fixture home inside tools/sandbox.sh (so /tmp, /var/tmp and
// /var/log are the fixture's own), and a Beast WebSocket client plays the page.
// Also: the wiring's bound names and start-up hook in-process, and the
// desktop program's start-up failure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/wiring.h"
#include "base/json.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/ws_client.h"

extern char** environ;

// Empty when the executable is not part of this build: its tests skip.
#ifndef TIDYHAWK_WEB
#define TIDYHAWK_WEB ""
#endif
#ifndef TIDYHAWK_GUI_EXE
#define TIDYHAWK_GUI_EXE ""
#endif

namespace tidyhawk::app {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------
// Fixtures and processes

// A fresh folder under the build tree; the sandbox makes home/, tmp/,
// var-tmp/, var-log/ and docker/ inside it.
class FixtureDir {
 public:
  FixtureDir() {
    root_ = dir_.path();
    for (const char* d : {"home/.config/tidyhawk", "home/.cache", "home/.local/share", "tmp", "var-tmp", "var-log"})
      fs::create_directories(root_ / d);
  }
  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path configDir() const { return root_ / "home/.config/tidyhawk"; }

  // `count` files of `size` bytes named <prefix><n><suffix> in `dir` (relative to the root).
  void Files(const std::string& dir, int count, const std::string& prefix, const std::string& suffix,
             std::uintmax_t size = 100) const {
    fs::create_directories(root_ / dir);
    for (int i = 0; i < count; ++i) {
      fs::path p = root_ / dir / fmt::format("{}{}{}", prefix, i, suffix);
      std::ofstream(p) << std::string(size, 'x');
    }
  }
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }

 private:
  testsupport::TempDir dir_{"app"};
  fs::path root_;
};

std::vector<std::string> Environment(const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string name(kv.substr(0, kv.find('=')));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.emplace_back(kv);
  }
  return out;
}

// A program run inside tools/sandbox.sh on a fixture; stdout is a pipe,
// stderr goes to FIXTURE/stderr.txt.
class SandboxedProcess {
 public:
  SandboxedProcess(const FixtureDir& fixture, std::vector<std::string> args,
                   const std::vector<std::string>& dropEnv = {})
      : stderr_(fixture.root() / "stderr.txt") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), {"bash", std::string(TIDYHAWK_SOURCE_DIR) + "/tools/sandbox.sh",
                               fixture.root().string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = Environment(dropEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "bash", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("posix_spawnp failed");
    }
  }
  ~SandboxedProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!Wait(std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(20));
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  // One line of standard output, without its newline; nullopt on end or timeout.
  std::optional<std::string> ReadLine(std::chrono::seconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  // The exit status once the process has ended, or nullopt after `timeout`.
  std::optional<int> Wait(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  std::string Stderr() const {
    std::ifstream in(stderr_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  fs::path stderr_;
};

// ---------------------------------------------------------------------------
// HTTP and WebSocket client

using testsupport::WsClient;

// A GET on a new connection.
testsupport::HttpResponse Get(std::uint16_t port, const std::string& target, const std::string& host,
                                 const std::string& cookie = "") {
  return testsupport::HttpRequest(port, target, host, cookie);
}

// tidyhawk-web on a fixture, with the page's side connected and ready.
class WebApp {
 public:
  explicit WebApp(const FixtureDir& fixture) : proc_(fixture, {TIDYHAWK_WEB, "--no-open"}) {
    auto line = proc_.ReadLine(std::chrono::seconds(60));
    if (!line) throw std::runtime_error("tidyhawk-web printed no address; stderr: " + proc_.Stderr());
    address_ = *line;
    std::smatch m;
    static const std::regex re(R"(^http://127\.0\.0\.1:(\d+)(/\?token=[0-9a-f]{64})$)");
    if (!std::regex_match(address_, m, re)) throw std::runtime_error("unexpected address: " + address_);
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    target_ = m[2];
  }

  // Trades the token for the session cookie and opens the page's socket.
  void Connect() {
    auto res = Get(port_, target_, Host());
    if (res.result_int() != 303) throw std::runtime_error("token exchange failed");
    std::string set(res[http::field::set_cookie]);
    cookie_ = set.substr(0, set.find(';'));
    if (auto ec = ws_.Connect(port_, Host(), Origin(), cookie_)) throw std::runtime_error("upgrade failed: " + ec.message());
    ws_.Send({{"ready", true}});
  }

  std::string Host() const { return fmt::format("127.0.0.1:{}", port_); }
  std::string Origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

  int Send(const std::string& name, const Json& args = Json::array()) {
    int id = nextId_++;
    ws_.Send({{"id", id}, {"name", name}, {"args", args}});
    return id;
  }
  // Everything that arrives until each of `ids` has been answered, in order.
  std::vector<Json> Until(std::set<int> ids) {
    std::vector<Json> got;
    while (!ids.empty()) {
      got.push_back(ws_.Read());
      if (got.back().contains("id")) ids.erase(got.back()["id"].get<int>());
    }
    return got;
  }
  std::vector<Json> Call(const std::string& name, const Json& args = Json::array()) {
    return Until({Send(name, args)});
  }
  // A call that must resolve with no event around it.
  Json Result(const std::string& name, const Json& args = Json::array()) {
    auto got = Call(name, args);
    EXPECT_EQ(got.size(), 1u) << name << ": " << Json(got).dump();
    EXPECT_TRUE(got.back().contains("result")) << name << ": " << got.back().dump();
    return got.back().value("result", Json());
  }
  Json Read() { return ws_.Read(); }

  std::uint16_t port() const { return port_; }
  const std::string& target() const { return target_; }
  const std::string& address() const { return address_; }
  const std::string& cookie() const { return cookie_; }
  SandboxedProcess& process() { return proc_; }

 private:
  SandboxedProcess proc_;
  std::string address_, target_, cookie_;
  std::uint16_t port_ = 0;
  WsClient ws_;
  int nextId_ = 1;
};

// The one argument of StartClean: a list of rule ids.
Json Ids(std::initializer_list<const char*> ids) {
  Json list = Json::array();
  for (const char* id : ids) list.push_back(id);
  return Json::array({list});
}

bool IsEvent(const Json& m, const std::string& name) { return m.contains("event") && m["event"] == name; }

// The transcript of one StartScan or StartClean (area "scan" or "clean"):
// progress events, then exactly one completion, then the answer carrying the
// same value. Returns the answer's result.
Json ExpectCompleted(const std::vector<Json>& got, const std::string& area) {
  const std::string transcript = Json(got).dump();
  if (got.size() < 2) {
    ADD_FAILURE() << transcript;
    return Json();
  }
  for (std::size_t i = 0; i + 2 < got.size(); ++i)
    EXPECT_TRUE(IsEvent(got[i], area + ":progress")) << "message " << i << " of " << transcript;
  const Json& complete = got[got.size() - 2];
  const Json& answer = got.back();
  EXPECT_TRUE(IsEvent(complete, area + ":complete")) << transcript;
  EXPECT_TRUE(answer.contains("result")) << transcript;
  EXPECT_EQ(answer.value("result", Json()), complete.value("data", Json())) << transcript;
  return answer.value("result", Json());
}

// Progress events, then the error event, then the rejection with the same text.
std::string ExpectFailed(const std::vector<Json>& got, const std::string& area) {
  const std::string transcript = Json(got).dump();
  if (got.size() < 2) {
    ADD_FAILURE() << transcript;
    return "";
  }
  for (std::size_t i = 0; i + 2 < got.size(); ++i)
    EXPECT_TRUE(IsEvent(got[i], area + ":progress")) << "message " << i << " of " << transcript;
  const Json& event = got[got.size() - 2];
  const Json& answer = got.back();
  EXPECT_TRUE(IsEvent(event, area + ":error")) << transcript;
  EXPECT_TRUE(answer.contains("error") && !answer.contains("result")) << transcript;
  EXPECT_TRUE(event.value("data", Json()).is_string()) << transcript;
  EXPECT_EQ(answer.value("error", Json()), event.value("data", Json())) << transcript;
  return answer.value("error", std::string());
}

// A rejection and nothing else.
void ExpectRefused(const std::vector<Json>& got, const std::string& text) {
  ASSERT_EQ(got.size(), 1u) << Json(got).dump();
  EXPECT_EQ(got[0].value("error", Json()), text) << got[0].dump();
  EXPECT_FALSE(got[0].contains("result")) << got[0].dump();
}

// Every file under `dir`, relative to it.
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// The rule summary of `ruleId` in a scan result, or null.
Json Summary(const Json& scan, const std::string& ruleId) {
  for (const auto& [category, rules] : scan.at("categories").items())
    for (const auto& r : rules)
      if (r.at("ruleId") == ruleId) return r;
  return Json();
}

// ---------------------------------------------------------------------------
// Contract over the real executable

class WebBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string_view(TIDYHAWK_WEB).empty()) GTEST_SKIP() << "tidyhawk-web is not built";
  }
};

TEST_F(WebBridgeTest, ScanAndCleanReachThePageInOrder) {
  FixtureDir fx;
  // Caches go to the trash; the trash rule deletes outright. (The system
  // folders the sandbox mounts over lie on another file system as far as the
  // trash is concerned, so their files would only show up as errors here.)
  fx.Files("home/.cache/viewer/large", 5, "t", ".png", 1000);
  fx.Files("home/.local/share/Trash/files", 1, "old", ".txt", 300);
  fx.Write("home/.local/share/Trash/info/old0.txt.trashinfo", "[Trash Info]\nPath=/x/old0.txt\n");
  const auto infoSize = static_cast<int64_t>(fs::file_size(fx.home() / ".local/share/Trash/info/old0.txt.trashinfo"));
  WebApp app(fx);
  app.Connect();

  ExpectRefused(app.Call("services.CleanerService.StartClean", Ids({"system_caches"})), "nothing has been scanned yet");

  Json scan = ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");
  ASSERT_TRUE(scan.is_object()) << scan.dump();
  EXPECT_EQ(scan["cancelled"], false);
  EXPECT_EQ(Summary(scan, "system_caches").value("fileCount", 0), 5) << scan.dump();
  EXPECT_EQ(Summary(scan, "system_caches").value("totalSize", 0), 5000) << scan.dump();
  EXPECT_EQ(Summary(scan, "trash").value("fileCount", 0), 2) << scan.dump();

  // Ids that found nothing: an all-zero completion at once, no progress.
  Json none = ExpectCompleted(app.Call("services.CleanerService.StartClean", Ids({"no_such_rule"})), "clean");
  EXPECT_EQ(none.value("filesRemoved", -1), 0) << none.dump();
  EXPECT_EQ(none.value("bytesFreed", -1), 0) << none.dump();
  EXPECT_EQ(none.value("cancelled", true), false) << none.dump();

  auto cleaned = app.Call("services.CleanerService.StartClean", Ids({"system_caches", "trash"}));
  Json result = ExpectCompleted(cleaned, "clean");
  EXPECT_GE(cleaned.size(), 3u) << "at least one progress event";
  EXPECT_EQ(result.value("filesRemoved", -1), 7) << result.dump();
  EXPECT_EQ(result.value("bytesFreed", int64_t{-1}), 5000 + 300 + infoSize) << result.dump();
  EXPECT_EQ(result.value("bytesReclaimed", int64_t{-1}), 300 + infoSize) << result.dump();
  EXPECT_EQ(result.value("errors", -1), 0) << result.dump();
  EXPECT_EQ(result.value("cancelled", true), false) << result.dump();
  // The caches went to the fixture's own trash (the folder as a whole); the
  // old trash entry is gone for good.
  EXPECT_FALSE(fs::exists(fx.home() / ".cache/viewer"));
  EXPECT_TRUE(fs::exists(fx.home() / ".local/share/Trash/files/viewer/large/t0.png"))
      << ::testing::PrintToString(Tree(fx.home()));
  EXPECT_FALSE(fs::exists(fx.home() / ".local/share/Trash/files/old0.txt"));

  // The store was emptied: the scan no longer describes the disk.
  ExpectRefused(app.Call("services.CleanerService.StartClean", Ids({"system_caches"})), "nothing has been scanned yet");
  Json sessions = app.Result("services.CleanerService.Sessions");
  ASSERT_TRUE(sessions.is_array()) << sessions.dump();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], result["sessionId"]);
  EXPECT_TRUE(fs::exists(fx.configDir() / "logs" / (sessions[0].get<std::string>() + ".jsonl")));

  // Undo from the page: what went to the trash comes back; what was deleted
  // for good cannot. Ids that name no clean are refused.
  Json undone = app.Result("services.CleanerService.UndoClean", Json::array({result["sessionId"]}));
  ASSERT_TRUE(undone.is_object()) << undone.dump();
  EXPECT_EQ(undone.value("undoneSessionId", ""), result["sessionId"]) << undone.dump();
  EXPECT_EQ(undone.value("filesRestored", -1), 5) << undone.dump();
  EXPECT_TRUE(fs::exists(fx.home() / ".cache/viewer/large/t0.png"));
  EXPECT_FALSE(fs::exists(fx.home() / ".local/share/Trash/files/old0.txt"));
  ExpectRefused(app.Call("services.CleanerService.UndoClean", Json::array({"20000101-000000"})),
                "no such clean session: 20000101-000000");
  ExpectRefused(app.Call("services.CleanerService.UndoClean", Json::array({"../logs/x"})), "not a session id: ../logs/x");

  // The history the page shows: the undo first, the clean undone by it; each
  // log readable by its id.
  Json history = app.Result("services.CleanerService.History");
  ASSERT_TRUE(history.is_array() && history.size() == 2) << history.dump();
  EXPECT_EQ(history[0]["kind"], "undo");
  EXPECT_EQ(history[0]["undoOf"], result["sessionId"]);
  EXPECT_EQ(history[1]["sessionId"], result["sessionId"]);
  EXPECT_EQ(history[1]["rules"], Json::array({"system_caches", "trash"})) << history.dump();
  EXPECT_EQ(history[1]["trashed"], 5);
  EXPECT_EQ(history[1]["deleted"], 2);
  EXPECT_EQ(history[1]["undone"], true);
  EXPECT_EQ(history[1]["undoable"], false);
  Json entries = app.Result("services.CleanerService.SessionLog", Json::array({result["sessionId"]}));
  ASSERT_TRUE(entries.is_array() && !entries.empty()) << entries.dump();
  EXPECT_EQ(entries.back()["action"], "session_end");
  for (const auto& e : entries) {
    const bool namesAnItem = e["action"] == "trashed" || e["action"] == "deleted";
    EXPECT_TRUE(!namesAnItem || e.contains("rule")) << e.dump();
  }
  ExpectRefused(app.Call("services.CleanerService.SessionLog", Json::array({"20000101-000000"})),
                "no such clean session: 20000101-000000");
  // The page's paged form: the second entry on its own, and how many there are.
  Json page = app.Result("services.CleanerService.SessionLog", Json::array({result["sessionId"], 1, 1}));
  EXPECT_EQ(page, Json({{"entries", Json::array({entries[1]})}, {"total", entries.size()}, {"offset", 1}}))
      << page.dump();
  ExpectRefused(app.Call("services.CleanerService.SessionLog", Json::array({result["sessionId"], -1})),
                "the offset must be 0 or more");
}

// The page's preview and the command line's come from one service method:
// over the same fixture they answer alike, rule by rule, with and without
// deleting for good what the trash cannot take.
TEST_F(WebBridgeTest, PageAndCommandLinePreviewTheCleanAlike) {
  FixtureDir fx;
  // Caches go to the trash, the trash rule deletes for good, /tmp (another
  // file system in the sandbox) keeps no trash.
  fx.Files("home/.cache/viewer/large", 3, "t", ".png", 1000);
  fx.Files("home/.local/share/Trash/files", 1, "old", ".txt", 300);
  fx.Write("home/.local/share/Trash/info/old0.txt.trashinfo", "[Trash Info]\nPath=/x/old0.txt\n");
  fx.Files("tmp/sub", 2, "s", ".tmp", 500);
  WebApp app(fx);
  app.Connect();
  ExpectRefused(app.Call("services.CleanerService.PreviewClean", Ids({"system_caches"})),
                "nothing has been scanned yet");
  ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");

  const std::vector<std::string> ids = {"system_caches", "trash", "system_temp"};
  for (const bool forGood : {false, true}) {
    SCOPED_TRACE(forGood ? "--delete-for-good" : "without --delete-for-good");
    Json args = Json::array({ids});
    if (forGood) args.push_back(Json{{"deleteForGood", ids}});
    const Json page = app.Result("services.CleanerService.PreviewClean", args);

    std::vector<std::string> argv = {TIDYHAWK_CLI, "clean", "--preview", "--json", "--quiet"};
    if (forGood) argv.push_back("--delete-for-good");
    argv.insert(argv.end(), ids.begin(), ids.end());
    SandboxedProcess cli(fx, argv);
    std::string out;
    while (auto line = cli.ReadLine(std::chrono::seconds(60))) out += *line + "\n";
    ASSERT_EQ(cli.Wait(std::chrono::seconds(60)), 0) << cli.Stderr();
    const Json line = Json::parse(out, nullptr, false);

    ASSERT_TRUE(page.contains("rules")) << page.dump();
    ASSERT_TRUE(line.contains("rules")) << out;
    ASSERT_EQ(page["rules"].size(), ids.size()) << page.dump();
    ASSERT_EQ(line["rules"].size(), ids.size()) << out;
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(page["rules"][i]["ruleId"], ids[i]);
      EXPECT_EQ(page["rules"][i], line["rules"][i]) << ids[i];
    }
    EXPECT_EQ(page, line);
    // What each rule does: caches to the trash, the trash for good, /tmp's
    // files left or (when chosen) for good.
    const Json& caches = page["rules"][0];
    const Json& trash = page["rules"][1];
    const Json& temp = page["rules"][2];
    EXPECT_EQ(caches["trash"], Json({{"files", 3}, {"bytes", 3000}})) << caches.dump();
    EXPECT_EQ(trash["permanent"], true) << trash.dump();
    EXPECT_EQ(trash["forGood"], trash["removed"]) << trash.dump();
    EXPECT_EQ(temp[forGood ? "forGood" : "left"], Json({{"files", 2}, {"bytes", 1000}})) << temp.dump();
    EXPECT_EQ(temp["noTrashGoes"], forGood ? "forGood" : "left") << temp.dump();
    EXPECT_EQ(page["offered"], Json(ids)) << page.dump();
    EXPECT_EQ(page["options"]["deleteForGood"], forGood ? Json::array({"system_temp"}) : Json::array());
  }
  // Nothing was removed by either.
  EXPECT_TRUE(fs::exists(fx.root() / "tmp/sub/s0.tmp"));
  EXPECT_TRUE(fs::exists(fx.home() / ".cache/viewer/large/t0.png"));
}

TEST_F(WebBridgeTest, SimpleCallsAnswerWithoutEvents) {
  FixtureDir fx;
  WebApp app(fx);
  app.Connect();
  struct Case {
    std::string name;
    Json args;
    std::optional<std::string> error;  // else it resolves
  };
  const Case cases[] = {
      {"services.CleanerService.StartClean", Json::array({Json::array()}), "no categories were selected to clean"},
      {"services.CleanerService.StartClean", Json::array({5}), "argument 1: expected an array of strings, got number"},
      {"services.CleanerService.StartClean", Json::array({Json::array({"a", 3})}),
       "argument 1: item 2: expected a string, got number"},
      {"services.CleanerService.StartClean", Json::array(), "expected 1 argument, got 0"},
      {"services.CleanerService.StartClean", Json::array({Json::array({"a"}), 5}),
       "argument 2: options must be an object"},
      {"services.CleanerService.StartClean", Json::array({Json::array({"a"}), Json{{"deleteForGood", "a"}}}),
       "argument 2: type must be array, but is string"},
      {"services.CleanerService.StartClean", Json("thumbnails"), "malformed call: arguments must be an array"},
      {"services.ScannerService.StartScan", Json::array({true}), "expected 0 arguments, got 1"},
      {"services.CleanerService.CancelClean", Json::array(), std::nullopt},
      {"services.ScannerService.CancelScan", Json::array(), std::nullopt},
      {"services.CleanerService.Sessions", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = app.Call(c.name, c.args);
    SCOPED_TRACE(c.name + " " + c.args.dump());
    if (c.error) {
      ExpectRefused(got, *c.error);
    } else {
      ASSERT_EQ(got.size(), 1u) << Json(got).dump();
      EXPECT_EQ(got[0], (Json{{"id", got[0]["id"]}, {"result", nullptr}}));
    }
  }
  // An argument that does not decode never reaches the method: nothing is saved.
  auto bad = app.Call("services.ConfigService.SaveConfig", Json::array({"x"}));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].contains("error")) << bad[0].dump();
  EXPECT_FALSE(fs::exists(fx.configDir() / "config.json"));

  EXPECT_EQ(app.Result("updater.Service.GetCurrentVersion"), "1.4.0");

  // No configuration file: the defaults.
  Json config = app.Result("services.ConfigService.GetConfig");
  ASSERT_TRUE(config.is_object()) << config.dump();
  std::set<std::string> keys;
  for (const auto& [k, v] : config.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"disabled_rules", "skip_confirm", "log_retention_days", "max_scan_parallel"}));
  EXPECT_EQ(config["skip_confirm"], false);

  Json categories = app.Result("services.RulesService.GetCategories");
  ASSERT_TRUE(categories.is_array()) << categories.dump();
  ASSERT_FALSE(categories.empty());
  for (const auto& c : categories) {
    EXPECT_TRUE(c["name"].is_string()) << c.dump();
    EXPECT_TRUE(c["rules"].is_array()) << c.dump();
  }
  Json ruleCategories = app.Result("services.RulesService.RuleCategories");
  ASSERT_TRUE(ruleCategories.is_object()) << ruleCategories.dump();
  EXPECT_EQ(ruleCategories.value("thumbnails", ""), "system");
  Json catalogue = app.Result("services.RulesService.CatalogueRules");
  ASSERT_TRUE(catalogue.is_array()) << catalogue.dump();
  std::set<std::string> catalogued;
  for (const auto& r : catalogue) {
    for (const char* k : {"id", "name", "category", "risk", "description"})
      EXPECT_TRUE(r[k].is_string()) << k << " in " << r.dump();
    catalogued.insert(r.value("id", ""));
  }
  for (const auto& [id, cat] : ruleCategories.items()) EXPECT_TRUE(catalogued.contains(id)) << id;
  Json enabled = app.Result("services.RulesService.EnabledRules");
  ASSERT_TRUE(enabled.is_array()) << enabled.dump();
  for (const auto& r : enabled) {
    ASSERT_TRUE(r["targets"].is_object()) << r.dump();
    EXPECT_EQ(r["targets"].size(), 1u) << "only the running system's targets: " << r.dump();
    EXPECT_TRUE(r["targets"].contains("linux")) << r.dump();
  }
}

TEST_F(WebBridgeTest, ConfigurationFileDrivesTheAnswers) {
  FixtureDir fx;
  fx.Write("home/.config/tidyhawk/config.json", "{\"skip_confirm\": tru");
  fx.Files("home/.cache/viewer", 2, "t", ".png");
  WebApp app(fx);
  app.Connect();

  // A corrupt file: GetConfig is rejected with the parse error's text, the
  // rule list carries on, and a scan stops with the reason (a rule the user
  // switched off must not be scanned and then cleaned).
  auto got = app.Call("services.ConfigService.GetConfig");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].contains("error")) << got[0].dump();
  EXPECT_FALSE(got[0]["error"].get<std::string>().empty());
  EXPECT_TRUE(app.Result("services.RulesService.GetCategories").is_array());
  std::string failed = ExpectFailed(app.Call("services.ScannerService.StartScan"), "scan");
  EXPECT_THAT(failed, StartsWith("the settings file cannot be used, so nothing was scanned: "));

  // Saving settings from the page replaces the corrupt file; scans work again.
  Json defaults = {{"disabled_rules", Json::array()}, {"skip_confirm", false}, {"log_retention_days", 30},
                   {"max_scan_parallel", 0}};
  EXPECT_EQ(app.Result("services.ConfigService.SaveConfig", Json::array({defaults})), Json());
  Json scan = ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");
  EXPECT_EQ(Summary(scan, "system_caches").value("fileCount", 0), 2) << scan.dump();

  // Every rule disabled: no enabled rules (null), yet the category list is
  // still a list, and a scan finds nothing.
  Json ids = Json::array();
  Json offered = app.Result("services.RulesService.RuleCategories");
  for (const auto& [id, category] : offered.items()) ids.push_back(id);
  ASSERT_FALSE(ids.empty());
  Json saved = {{"disabled_rules", ids}, {"skip_confirm", true}, {"log_retention_days", 7}, {"max_scan_parallel", 2}};
  EXPECT_EQ(app.Result("services.ConfigService.SaveConfig", Json::array({saved})), Json());
  EXPECT_EQ(app.Result("services.ConfigService.GetConfig"), saved);
  EXPECT_EQ(app.Result("services.RulesService.EnabledRules"), Json());
  Json categories = app.Result("services.RulesService.GetCategories");
  EXPECT_TRUE(categories.is_array()) << categories.dump();
  scan = ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");
  EXPECT_EQ(scan.value("totalFiles", -1), 0) << scan.dump();
}

TEST_F(WebBridgeTest, SecondScanAtOnceIsRefusedWithoutEvents) {
  FixtureDir fx;
  for (int d = 0; d < 20; ++d) fx.Files(fmt::format("home/.cache/app{}/data", d), 150, "f", ".bin", 0);
  WebApp app(fx);
  app.Connect();
  // The two calls are served on their own threads; they usually overlap at
  // the first attempt, but nothing guarantees it, so try a few times.
  int overlapped = 0;
  for (int attempt = 0; attempt < 10 && overlapped == 0; ++attempt) {
    int a = app.Send("services.ScannerService.StartScan");
    int b = app.Send("services.ScannerService.StartScan");
    auto got = app.Until({a, b});
    int completes = 0, resolved = 0, refused = 0;
    for (const auto& m : got) {
      EXPECT_FALSE(IsEvent(m, "scan:error")) << m.dump();
      if (IsEvent(m, "scan:complete")) ++completes;
      if (m.contains("result")) ++resolved;
      if (m.contains("error")) {
        ++refused;
        EXPECT_EQ(m["error"], "a scan is already running");
      }
    }
    EXPECT_EQ(completes, resolved) << "one completion per scan that ran";
    EXPECT_EQ(resolved + refused, 2);
    EXPECT_GE(resolved, 1);
    overlapped += refused;
    // The scan that ran still follows the order, whatever came between.
    std::vector<Json> ran;
    for (const auto& m : got)
      if (!m.contains("error")) ran.push_back(m);
    if (refused == 1) ExpectCompleted(ran, "scan");
  }
  EXPECT_EQ(overlapped, 1) << "the two scans never overlapped";
}

TEST_F(WebBridgeTest, CancelCleanIsAnsweredWhileTheCleanRuns) {
  FixtureDir fx;
  // One file per folder right below the rule's folder (which is never
  // removed whole): each folder is its own trip to the trash.
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) fx.Files(fmt::format("home/.cache/c{}", i), 1, "x", ".bin", 10);
  WebApp app(fx);
  app.Connect();
  Json scan = ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");
  ASSERT_EQ(Summary(scan, "system_caches").value("fileCount", 0), kFiles);

  int clean = app.Send("services.CleanerService.StartClean", Ids({"system_caches"}));
  std::vector<Json> got;
  while (true) {  // the first progress event: the clean is under way
    got.push_back(app.Read());
    ASSERT_FALSE(got.back().contains("id")) << "the clean ended before it could be cancelled: " << got.back().dump();
    if (IsEvent(got.back(), "clean:progress")) break;
  }
  int cancel = app.Send("services.CleanerService.CancelClean");
  std::vector<int> answered;
  for (auto& m : app.Until({clean, cancel})) {
    if (m.contains("id")) answered.push_back(m["id"]);
    if (m.contains("id") && m["id"] == cancel) {
      EXPECT_EQ(m, (Json{{"id", cancel}, {"result", nullptr}}));
      continue;  // not part of the clean's own transcript
    }
    got.push_back(std::move(m));
  }
  EXPECT_EQ(answered, (std::vector<int>{cancel, clean})) << "CancelClean waited for the clean";
  Json result = ExpectCompleted(got, "clean");
  EXPECT_EQ(result.value("cancelled", false), true) << result.dump();
  int64_t removed = result.value("filesRemoved", int64_t{-1});
  EXPECT_LT(removed, kFiles) << result.dump();
  EXPECT_EQ(result.value("errors", -1), 0) << result.dump();
  // What was not reached is still in place, what was reached is in the trash.
  EXPECT_EQ(static_cast<int64_t>(Tree(fx.home() / ".cache").size()), kFiles - removed);
  EXPECT_EQ(static_cast<int64_t>(Tree(fx.home() / ".local/share/Trash/files").size()), removed);
}

TEST_F(WebBridgeTest, CleanFailureArrivesAsEventAndRejection) {
  FixtureDir fx;
  fx.Files("var-log/app", 3, "a", ".log.1");
  fx.Write("home/.config/tidyhawk/logs", "a file where the log folder should be");
  WebApp app(fx);
  app.Connect();
  ExpectCompleted(app.Call("services.ScannerService.StartScan"), "scan");
  // /var/log (a bind mount in the sandbox) keeps no trash: asked to go for
  // good, the files make a batch, and that batch needs the log.
  std::string text = ExpectFailed(
      app.Call("services.CleanerService.StartClean",
               Json::array({Json::array({"system_logs"}), Json{{"deleteForGood", Json::array({"system_logs"})}}})),
      "clean");
  EXPECT_THAT(text, StartsWith("could not open the clean log: "));
  EXPECT_EQ(Tree(fx.root() / "var-log").size(), 3u) << "nothing removed without a log";
}

// The five bound objects' exported methods, and nothing else.
const std::map<std::string, int> kBound = {
    {"services.RulesService.GetCategories", 0},   {"services.RulesService.EnabledRules", 0},
    {"services.RulesService.RuleCategories", 0},  {"services.ScannerService.StartScan", 0},
    {"services.ScannerService.CancelScan", 0},    {"services.CleanerService.StartClean", 1},
    {"services.CleanerService.CancelClean", 0},   {"services.CleanerService.OpenTrash", 0},
    {"services.CleanerService.Sessions", 0},      {"services.CleanerService.UndoClean", 1},
    {"services.CleanerService.History", 0},       {"services.CleanerService.SessionLog", 1},
    {"services.ConfigService.GetConfig", 0},      {"services.ConfigService.KeepPath", 2},
    {"services.RulesService.CatalogueRules", 0},  {"services.ScannerService.LastScan", 0},
    {"services.CleanerService.LastClean", 0},     {"services.CleanerService.FreeClean", 1},
    {"services.ConfigService.SaveConfig", 1},     {"updater.Service.CheckForUpdates", 0},
    {"updater.Service.GetUpdateInfo", 0},         {"updater.Service.ApplyUpdate", 0},
    {"updater.Service.RestartApp", 0},            {"updater.Service.OpenDownloadPage", 0},
    {"updater.Service.GetCurrentVersion", 0},
    {"services.ScheduleService.Status", 0},       {"services.ScheduleService.Enable", 1},
    {"services.ScheduleService.Disable", 0},      {"services.CleanerService.PreviewClean", 1},
    {"services.CleanerService.TrashPaths", 1},    {"services.UsageService.Usage", 1},
    {"services.UsageService.OpenFolder", 1},
    {"services.CleanerService.InTrash", 0},       {"services.DriveService.Drives", 0},
    {"services.ScannerService.Recount", 0},       {"services.ScannerService.OpenFolder", 1},
    {"services.ScannerService.HomeFolder", 0},
};

TEST_F(WebBridgeTest, OnlyTheBoundObjectsAreReachable) {
  FixtureDir fx;
  WebApp app(fx);
  app.Connect();
  // Too many arguments: a bound method says so without running, anything
  // else is unknown.
  const Json probe = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (const auto& [name, arity] : kBound) {
    auto got = app.Call(name, probe);
    // StartClean and PreviewClean take the options as an optional second argument,
    // SessionLog a page's offset and limit as optional second and third.
    if (name == "services.CleanerService.StartClean" || name == "services.CleanerService.PreviewClean")
      ExpectRefused(got, "expected 1 to 2 arguments, got 9");
    else if (name == "services.CleanerService.SessionLog")
      ExpectRefused(got, "expected 1 to 3 arguments, got 9");
    // Usage's request may be left out.
    else if (name == "services.UsageService.Usage")
      ExpectRefused(got, "expected 0 to 1 arguments, got 9");
    else
      ExpectRefused(got, fmt::format("expected {} argument{}, got 9", arity, arity == 1 ? "" : "s"));
  }
  const char* unreachable[] = {
      "services.RulesService.OnStartup",  "services.ScannerService.OnStartup", "services.CleanerService.OnStartup",
      "services.ConfigService.OnStartup", "updater.Service.Startup",           "services.ScannerService.begin",
      "services.ScannerService.finish",   "services.CleanerService.begin",     "services.RulesService.detected",
      "services.ScanStore.Put",           "services.ScanStore.FilesFor",       "rules.Registry.Load",
      "config.Store.Save",                "scanner.Engine.Scan",               "main.App.OnStartup",
      "services.scannerservice.startscan", "Services.ScannerService.StartScan", "services.ScannerService.StartScan.x",
  };
  for (const char* name : unreachable) {
    auto got = app.Call(name);
    ExpectRefused(got, fmt::format("unknown method \"{}\"", name));
  }
  // A call without a name or with the wrong shape is answered, not dropped.
  app.Send("");
  auto got = app.Until({app.Send("updater.Service.GetCurrentVersion")});
  ASSERT_EQ(got.size(), 2u) << Json(got).dump();
  EXPECT_TRUE(got[0].contains("error")) << got[0].dump();
  EXPECT_EQ(got[1].value("result", Json()), "1.4.0");
}

// The executable as shipped keeps the browser shell's guards (the shell's own
// tests cover each guard in depth; this checks the wiring of the real binary).
TEST_F(WebBridgeTest, ExecutableGuardsItsPageAndSocket) {
  FixtureDir fx;
  WebApp app(fx);
  const std::string host = app.Host();
  EXPECT_EQ(Get(app.port(), "/", fmt::format("evil.example:{}", app.port())).result_int(), 403u);
  EXPECT_EQ(Get(app.port(), "/", host).result_int(), 403u) << "no cookie yet";
  {
    WsClient ws;
    unsigned status = 0;
    EXPECT_TRUE(ws.Connect(app.port(), host, app.Origin(), "", "/ws", &status));
    EXPECT_EQ(status, 403u) << "socket without the cookie";
  }
  auto res = Get(app.port(), app.target(), host);
  ASSERT_EQ(res.result_int(), 303u);
  EXPECT_EQ(res[http::field::location], "/") << "the token leaves the address";
  std::string set(res[http::field::set_cookie]);
  std::string cookie = set.substr(0, set.find(';'));
  EXPECT_THAT(set, ::testing::Not(HasSubstr(app.target().substr(8))));
  EXPECT_EQ(Get(app.port(), app.target(), host).result_int(), 403u) << "the token is single-use";

  auto page = Get(app.port(), "/", host, cookie);
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_THAT(page.body(), HasSubstr("<html")) << "the built-in page";
  {
    WsClient ws;
    unsigned status = 0;
    EXPECT_TRUE(ws.Connect(app.port(), host, fmt::format("http://127.0.0.1:{}", app.port() + 1), cookie, "/ws", &status));
    EXPECT_EQ(status, 403u) << "socket from another local origin";
  }
  WsClient ws;
  ASSERT_FALSE(ws.Connect(app.port(), host, app.Origin(), cookie));
  ws.Send({{"ready", true}});
  ws.Send({{"id", 1}, {"name", "updater.Service.GetCurrentVersion"}, {"args", Json::array()}});
  EXPECT_EQ(ws.Read(), (Json{{"id", 1}, {"result", "1.4.0"}}));
}

// ---------------------------------------------------------------------------
// Wiring in-process

// Points HOME and the XDG folders at a fixture for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const FixtureDir& fx) {
    env_.emplace_back("HOME", fx.home().string());
    env_.emplace_back("XDG_CONFIG_HOME", (fx.home() / ".config").string());
    env_.emplace_back("XDG_DATA_HOME", (fx.home() / ".local/share").string());
    env_.emplace_back("XDG_CACHE_HOME", (fx.home() / ".cache").string());
  }

 private:
  std::vector<testsupport::ScopedEnv> env_;
};

TEST(AppWiringTest, BindsExactlyTheServiceObjects) {
  FixtureDir fx;
  ScopedHome home(fx);
  App app;
  bridge::Bridge b;
  ASSERT_TRUE(app.Bind(b).has_value());
  std::vector<std::string> want;
  for (const auto& [name, arity] : kBound) want.push_back(name);
  EXPECT_EQ(b.Names(), want);
  EXPECT_FALSE(app.Bind(b).has_value()) << "binding twice is refused";
}

class RecordingWindow final : public WindowContext {
 public:
  void Emit(std::string_view name, const Json& data) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(name, data);
  }
  Context::Ptr NewContext() override { return Context::Background()->Derive(); }
  std::string BuildType() const override { return "dev"; }
  Status OpenURL(const std::string&) override { return Ok(); }
  void Quit() override {}
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, data] : events_) out.push_back(name);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Before the hook the registry is empty and nothing reaches a window; after
// it every service talks through the window it was given, and the old clean
// logs are being pruned.
TEST(AppWiringTest, StartupHookLoadsRulesAndHandsOutTheWindow) {
  FixtureDir fx;
  const fs::path oldLog = fx.configDir() / "logs/20200101-000000.jsonl";
  fx.Write("home/.config/tidyhawk/logs/20200101-000000.jsonl", "{}\n");
  fs::last_write_time(oldLog, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  ScopedHome home(fx);
  App app;
  EXPECT_TRUE(app.rulesService.GetCategories().empty()) << "registry loaded before the hook";

  RecordingWindow window;
  app.OnStartup(&window);
  auto categories = app.rulesService.GetCategories();
  ASSERT_FALSE(categories.empty());
  // In-process there is no sandbox: disable every offered rule, so that the
  // scan below walks nothing of this machine.
  {
    std::vector<std::string> ids;
    for (const auto& [id, cat] : app.rulesService.RuleCategories()) ids.push_back(id);
    config::UserConfig c;
    c.DisabledRules = ids;
    ASSERT_TRUE(app.configService.SaveConfig(c).has_value());
  }
  ASSERT_FALSE(app.rulesService.EnabledRules().has_value());

  auto scan = app.scannerService.StartScan();
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  auto clean = app.cleanerService->StartClean({"thumbnails"});
  ASSERT_TRUE(clean.has_value()) << clean.error().message();
  auto names = window.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "clean:complete");
  EXPECT_EQ(names[names.size() - 2], "scan:complete");
  for (std::size_t i = 0; i + 2 < names.size(); ++i) EXPECT_EQ(names[i], "scan:progress");

  for (int i = 0; i < 500 && fs::exists(oldLog); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(oldLog)) << "the hook starts pruning old clean logs";
}

// ---------------------------------------------------------------------------
// The desktop program's start-up failure

TEST(DesktopStartTest, NoDisplayEndsWithDatedMessageAndStatusOne) {
  if (std::string_view(TIDYHAWK_GUI_EXE).empty()) GTEST_SKIP() << "the desktop program is not built";
  FixtureDir fx;
  SandboxedProcess gui(fx, {TIDYHAWK_GUI_EXE}, {"DISPLAY", "WAYLAND_DISPLAY"});
  auto status = gui.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running without a display";
  EXPECT_EQ(*status, 1);
  std::string err = gui.Stderr();
  static const std::regex line(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Tidyhawk failed to start: cannot start the desktop window: no display\n)");
  EXPECT_TRUE(std::regex_search(err, line)) << err;
}

}  // namespace
}  // namespace tidyhawk::app
