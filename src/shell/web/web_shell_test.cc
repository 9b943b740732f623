// The browser shell over real sockets: a Beast HTTP and WebSocket client
// talks to a shell listening on 127.0.0.1.
#include "shell/web/web_shell.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/args.h"
#include "testsupport/ws_client.h"

namespace tidyhawk::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Static storage duration matters here, because the shell reads the file data for as long as it
// lives. The first entry must stay index.html: a test compares the body served at "/" with
// kFiles[0].
constexpr EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>t</title><script type=module src=./assets/app.js></script>"},
    {"assets/app.js", "console.log(1)"},
    {"assets/app.css", "body{}"},
};

using testsupport::HttpRequest;
using testsupport::WsClient;

// Runs one shell per test on its own thread, while the test body plays the browser from the main
// thread. SetUp returns only after the start-up hook has run, so tests can rely on context_ and
// the port. TearDown ends Run and joins, unless the test has already done so.
class WebShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler emits its event before it returns, so the event must reach the page ahead of the
    // answer. It loads context_ when it is called, since the pointer is still null at the time of
    // binding.
    ASSERT_TRUE(bridge_.Bind("services", "TestService", "Echo", bridge::MakeHandler([this](std::string s) {
                         context_.load()->Emit("test:event", s);
                         return s + "!";
                       })).has_value());
    WebShellOptions options;
    options.Files = kFiles;
    auto shell = WebShell::Create(options, bridge_);
    ASSERT_TRUE(shell.has_value()) << shell.error().message();
    shell_ = std::move(*shell);
    port_ = shell_->Port();
    own_ = fmt::format("127.0.0.1:{}", port_);
    std::promise<void> started;
    auto started_f = started.get_future();
    runner_ = std::thread([this, &started] {
      status_ = shell_->Run([this, &started](WindowContext* ctx) {
        // Stored before started is fulfilled, so that once SetUp's wait returns, no test or
        // handler can find a null context.
        context_ = ctx;
        ctx->Emit("startup:event", "early");  // before any page exists
        started.set_value();
      });
    });
    started_f.wait();
  }

  void TearDown() override {
    // The thread is not joinable when a test has joined it itself, or when SetUp failed before
    // starting it; in the latter case shell_ may be null, so Quit must stay inside this check.
    if (runner_.joinable()) {
      shell_->Quit();
      runner_.join();
    }
    EXPECT_TRUE(status_.has_value());
  }

  std::string Target() const { return shell_->Address().substr(fmt::format("http://{}", own_).size()); }

  // Trades the launch token for the session cookie ("name=value").
  std::string Exchange() {
    // This spends the shell's token, so a test can call Exchange once only; a second call would
    // get 403 and no cookie.
    auto res = HttpRequest(port_, Target(), own_);
    EXPECT_EQ(res.result_int(), 303u);
    std::string set = std::string(res[http::field::set_cookie]);
    // Keeps what a browser would send back: "tidyhawk_5000=ab; HttpOnly; ..." becomes
    // "tidyhawk_5000=ab", without the attributes.
    return set.substr(0, set.find(';'));
  }

  // Declared before shell_ so that it is destroyed after it: the shell needs the bridge for its
  // whole life.
  bridge::Bridge bridge_;
  // Atomic because Run's thread writes it, while the test thread and bound handlers read it.
  std::atomic<WindowContext*> context_ = nullptr;
  std::unique_ptr<WebShell> shell_;
  std::uint16_t port_ = 0;
  std::string own_;
  std::thread runner_;
  // Written by the runner thread when Run returns; read it only after the join.
  Status status_;
};

TEST_F(WebShellTest, TokenIsTradedOnceForCookieAndLeavesTheAddress) {
  std::string address = shell_->Address();
  ASSERT_EQ(address.rfind(fmt::format("http://127.0.0.1:{}/?token=", port_), 0), 0u) << address;
  std::string token = address.substr(address.find('=') + 1);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A wrong token neither gets in nor spends the right one.
  EXPECT_EQ(HttpRequest(port_, "/?token=" + std::string(64, 'a'), own_).result_int(), 403u);
  // The request above did not leave a way in either: without a cookie the page itself stays
  // closed.
  EXPECT_EQ(HttpRequest(port_, "/", own_).result_int(), 403u);

  auto res = HttpRequest(port_, Target(), own_);
  ASSERT_EQ(res.result_int(), 303u);
  EXPECT_EQ(res[http::field::location], "/");
  std::string set = std::string(res[http::field::set_cookie]);
  // The port is part of the cookie's name because browsers share cookies between the ports of a
  // host; two shells would otherwise overwrite each other's session.
  EXPECT_EQ(set.rfind(fmt::format("tidyhawk_{}=", port_), 0), 0u) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  EXPECT_EQ(set.find(token), std::string::npos) << "the cookie must not be the token";
  std::string cookie = set.substr(0, set.find(';'));

  // Spent: without the cookie the token is refused; with it, only redirected.
  auto replay = HttpRequest(port_, Target(), own_);
  EXPECT_EQ(replay.result_int(), 403u);
  EXPECT_EQ(replay.count(http::field::set_cookie), 0u);
  auto reload = HttpRequest(port_, Target(), own_, cookie);
  EXPECT_EQ(reload.result_int(), 303u);
  EXPECT_EQ(reload.count(http::field::set_cookie), 0u);

  auto page = HttpRequest(port_, "/", own_, cookie);
  ASSERT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page.body(), kFiles[0].Data);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  std::string csp = std::string(page["Content-Security-Policy"]);
  // The semicolon is part of the match: it shows that 'self' ends the directive and no further
  // script source follows it.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find(fmt::format("connect-src ws://127.0.0.1:{}", port_)), std::string::npos) << csp;
  EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");
}

TEST_F(WebShellTest, ServesFilesByPath) {
  std::string cookie = Exchange();
  struct Case {
    const char* target;
    unsigned status;
    const char* type;
  };
  // A query does not take part in the file lookup, so "?v=1" still finds app.js. Paths with ".."
  // are not resolved to a file, and a plain GET of /ws, without an upgrade, is a 404 like a
  // missing file.
  const Case cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/app.js?v=1", 200, "text/javascript; charset=utf-8"},
      {"/assets/app.css", 200, "text/css; charset=utf-8"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8"},
      {"/../index.html", 404, "text/plain; charset=utf-8"},
      {"/assets/../index.html", 404, "text/plain; charset=utf-8"},
      {"/ws", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = HttpRequest(port_, c.target, own_, cookie);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    EXPECT_EQ(res[http::field::content_type], c.type) << c.target;
  }
  EXPECT_EQ(HttpRequest(port_, "/", own_, cookie, http::verb::post).result_int(), 405u);
  // One extra character on an otherwise valid cookie is enough for a refusal, so a prefix match
  // would fail here.
  EXPECT_EQ(HttpRequest(port_, "/", own_, cookie + "x").result_int(), 403u);
}

TEST_F(WebShellTest, WrongHostIsForbidden) {
  std::string cookie = Exchange();
  // Near misses of the two accepted names: the port missing or one off, text after the port,
  // localhost as the mere start of a longer name, the IPv6 loopback, and an empty host.
  const std::string hosts[] = {
      "evil.example",
      fmt::format("evil.example:{}", port_),
      "127.0.0.1",
      fmt::format("127.0.0.1:{}", port_ + 1),
      fmt::format("127.0.0.1:{}.evil.example", port_),
      fmt::format("localhost.evil.example:{}", port_),
      fmt::format("[::1]:{}", port_),
      "",
  };
  for (const auto& host : hosts) {
    auto res = HttpRequest(port_, "/", host, cookie);
    EXPECT_EQ(res.result_int(), 403u) << "Host: " << host;
    // The cookie is valid throughout, and the body tells this 403 apart from one given for another
    // reason.
    EXPECT_EQ(res.body(), "forbidden: unknown host\n") << "Host: " << host;
  }
  // Host names compare without regard to case.
  EXPECT_EQ(HttpRequest(port_, "/", fmt::format("LocalHost:{}", port_), cookie).result_int(), 200u);
  EXPECT_EQ(HttpRequest(port_, "/", own_, cookie).result_int(), 200u);
}

TEST_F(WebShellTest, WebSocketNeedsCookieOwnOriginAndHost) {
  std::string cookie = Exchange();
  std::string origin = fmt::format("http://127.0.0.1:{}", port_);
  struct Case {
    std::string what, host, origin, cookie, target;
    unsigned status;
  };
  // Each row spoils one part of a handshake that would otherwise succeed, so its status can be put
  // down to that part. "Another local page" differs only in the port of its origin, which the
  // cookie cannot show.
  const Case cases[] = {
      {"no cookie", own_, origin, "", "/ws", 403},
      {"wrong cookie", own_, origin, cookie + "0", "/ws", 403},
      {"another local page", own_, fmt::format("http://127.0.0.1:{}", port_ + 1), cookie, "/ws", 403},
      {"another site", own_, "https://evil.example", cookie, "/ws", 403},
      {"opaque origin", own_, "null", cookie, "/ws", 403},
      {"no origin", own_, "", cookie, "/ws", 403},
      {"rebound name", fmt::format("evil.example:{}", port_), origin, cookie, "/ws", 403},
      {"other path", own_, origin, cookie, "/socket", 404},
  };
  for (const auto& c : cases) {
    WsClient client;
    unsigned status = 0;
    auto ec = client.Connect(port_, c.host, c.origin, c.cookie, c.target, &status);
    // Beast reports this error for any reply other than a protocol switch; the HTTP status behind
    // it comes back through the last argument.
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.what << ": " << ec.message();
    EXPECT_EQ(status, c.status) << c.what;
  }
  WsClient ok;
  // Connect returns an error code, so false means that the handshake succeeded.
  EXPECT_FALSE(ok.Connect(port_, own_, origin, cookie)) << "own origin with the cookie";
  WsClient by_name;
  EXPECT_FALSE(by_name.Connect(port_, fmt::format("localhost:{}", port_),
                               fmt::format("http://localhost:{}", port_), cookie));
}

TEST_F(WebShellTest, CallsAnswersAndEventsTravelInOrder) {
  std::string cookie = Exchange();
  WsClient client;
  ASSERT_FALSE(client.Connect(port_, own_, fmt::format("http://127.0.0.1:{}", port_), cookie));
  // Sent before "ready" on purpose: what the call produces must still come out after the earlier
  // start-up event.
  client.Send({{"id", 1}, {"name", "services.TestService.Echo"}, {"args", {"hi"}}});
  client.Send({{"ready", true}});
  // The event sent at start-up waited for the page; then the call's event,
  // then its answer.
  EXPECT_EQ(client.Read(), (Json{{"event", "startup:event"}, {"data", "early"}}));
  EXPECT_EQ(client.Read(), (Json{{"event", "test:event"}, {"data", "hi"}}));
  EXPECT_EQ(client.Read(), (Json{{"id", 1}, {"result", "hi!"}}));

  client.Send({{"id", 2}, {"name", "services.TestService.Echo"}, {"args", {42}}});
  // The error is the very next message, with no test:event before it, so the handler was never
  // entered. Arguments are counted from 1.
  EXPECT_EQ(client.Read(), (Json{{"id", 2}, {"error", "argument 1: expected a string, got number"}}));
  client.Send({{"id", 3}, {"name", "services.TestService.Missing"}, {"args", Json::array()}});
  EXPECT_EQ(client.Read(), (Json{{"id", 3}, {"error", "unknown method \"services.TestService.Missing\""}}));
}

TEST_F(WebShellTest, DeeplyNestedMessageIsRefusedAndTheShellGoesOn) {
  std::string cookie = Exchange();
  WsClient client;
  ASSERT_FALSE(client.Connect(port_, own_, fmt::format("http://127.0.0.1:{}", port_), cookie));
  client.Send({{"ready", true}});
  // Takes the start-up event off the connection, so that the reads below see only replies to the
  // messages sent here.
  EXPECT_EQ(client.Read()["event"], "startup:event");
  // 100,000 brackets each way, 200,000 bytes in all, far beyond the limit of 64 levels; a parser
  // recursing once per level could run out of stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  client.SendText(R"({"id":5,"name":"services.TestService.Echo","args":[)" + deep + "]}");
  EXPECT_EQ(client.Read(), (Json{{"id", 5}, {"error", "malformed call: nested more than 64 levels deep"}}));
  // An id that deep cannot be read back: the answer carries none.
  client.SendText(R"({"id":)" + deep + R"(,"name":"services.TestService.Echo","args":["x"]})");
  EXPECT_EQ(client.Read(), (Json{{"id", nullptr}, {"error", "malformed call: nested more than 64 levels deep"}}));
  client.SendText(deep);  // no object, no id: dropped
  client.Send({{"id", 6}, {"name", "services.TestService.Echo"}, {"args", {"after"}}});
  // Had the bare array been answered, that answer would arrive here in place of the event of call
  // 6.
  EXPECT_EQ(client.Read(), (Json{{"event", "test:event"}, {"data", "after"}}));
  EXPECT_EQ(client.Read(), (Json{{"id", 6}, {"result", "after!"}}));
}

TEST_F(WebShellTest, NewPageTakesOver) {
  std::string cookie = Exchange();
  std::string origin = fmt::format("http://127.0.0.1:{}", port_);
  WsClient first, second;
  ASSERT_FALSE(first.Connect(port_, own_, origin, cookie));
  first.Send({{"ready", true}});
  EXPECT_EQ(first.Read()["event"], "startup:event");
  ASSERT_FALSE(second.Connect(port_, own_, origin, cookie));
  // The old page is told why, so that it can say so rather than look broken.
  EXPECT_EQ(first.ReadError(), websocket::error::closed);
  EXPECT_EQ(first.CloseReason().code, kCloseTakenOver);
  EXPECT_EQ(first.CloseReason().reason, "another page took over");
  second.Send({{"ready", true}});
  second.Send({{"id", 1}, {"name", "services.TestService.Echo"}, {"args", {"x"}}});
  // The first message is the call's own event, not startup:event: that one was delivered to the
  // first page and is not repeated.
  EXPECT_EQ(second.Read()["event"], "test:event");
  EXPECT_EQ(second.Read()["result"], "x!");
}

TEST_F(WebShellTest, QuitClosesTheSocketAndEndsRun) {
  std::string cookie = Exchange();
  WsClient client;
  ASSERT_FALSE(client.Connect(port_, own_, fmt::format("http://127.0.0.1:{}", port_), cookie));
  client.Send({{"ready", true}});
  EXPECT_EQ(client.Read()["event"], "startup:event");
  context_.load()->Quit();  // as a service would
  EXPECT_EQ(client.ReadError(), websocket::error::closed);
  EXPECT_EQ(client.CloseReason().code, websocket::close_code::going_away);
  // Joining here shows that Run returns by itself after the context's Quit, and leaves TearDown
  // nothing to stop.
  runner_.join();
  // The context is still used after Run has returned, and a context made from it this late must
  // already be cancelled.
  EXPECT_TRUE(context_.load()->NewContext()->Cancelled());
  // Nothing listens any more.
  net::io_context ioc;
  tcp::socket s(ioc);
  beast::error_code ec;
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port_), ec);
  EXPECT_TRUE(ec);
}

TEST(WebShellCreateTest, TerminationSignalEndsRun) {
  bridge::Bridge b;
  WebShellOptions options;
  options.HandleSignals = true;
  auto shell = WebShell::Create(options, b);
  ASSERT_TRUE(shell.has_value());
  std::promise<void> started;
  // Starts as a failure, so the check at the end passes only if Run has returned success.
  Status status = Fail("not run");
  std::thread runner([&] { status = (*shell)->Run([&](WindowContext*) { started.set_value(); }); });
  // A signal sent before the shell handles it would take its default action and end the whole test
  // program.
  started.get_future().wait();
#ifdef _WIN32
  ASSERT_EQ(std::raise(SIGTERM), 0);  // what the C runtime delivers for a termination request
#else
  // Directed at the process, as from outside, whereas raise would target the calling thread.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
#endif
  runner.join();
  EXPECT_TRUE(status.has_value());
}

TEST(WebShellCreateTest, BusyPortIsAnError) {
  bridge::Bridge b;
  // Port 0 lets the system pick a free port. Create already listens, so the second shell collides
  // although neither has entered Run.
  auto first = WebShell::Create({}, b);
  ASSERT_TRUE(first.has_value());
  WebShellOptions options;
  options.Port = (*first)->Port();
  auto second = WebShell::Create(options, b);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            fmt::format("cannot listen on 127.0.0.1:{}: address already in use", (*first)->Port()));
}

}  // namespace
}  // namespace tidyhawk::shell
