/*
 * Serves the embedded page to a browser over loopback HTTP and carries the bridge over a
 * WebSocket. Each accepted socket starts as an HttpSession, which reads a request, asks Impl for
 * the answer and writes it; an accepted upgrade moves the socket into a WsSession, which feeds
 * text messages to the Window and sends its output. The one-time token in the launch address is
 * exchanged for a session cookie that later requests must carry. Create binds the port, so Address
 * is valid before Run, which serves until Shutdown has drained or timed out the open connections.
 */
#include "shell/web/web_shell.h"

#include <chrono>
#include <csignal>
#include <deque>
#include <list>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/range/iterator_range.hpp>
#include <fmt/format.h>

#include "bridge/window.h"
#include "shell/common/page.h"
#include "shell/web/random.h"

namespace tidyhawk::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMaxRequestBytes = 16 * 1024;   // only GETs and upgrades come in
constexpr std::size_t kMaxMessageBytes = 4 << 20;     // one call from the page
constexpr auto kRequestTimeout = 30s;
constexpr auto kShutdownGrace = 1s;

// Fits a system message into the middle of a sentence: "Permission denied" becomes "permission
// denied". Only ASCII letters change, whatever the locale.
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` in a query string ("a=1&token=..."), if present.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  // For key "token", "a=1&token=xy" is cut into "a=1", which does not match, and "token=xy", which
  // gives "xy". The first match wins, a key without "=" gives an empty value rather than nullopt,
  // and nothing is percent-decoded. The result points into the caller's query.
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == key) return eq == std::string_view::npos ? "" : part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Lets Shutdown end HTTP and WebSocket connections alike through the weak pointers that Track
// keeps.
class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection as the shell shuts down. On the I/O thread.
  virtual void Stop() = 0;
};

class WsSession;

}  // namespace

// Everything below runs on the one I/O thread (the thread in Run), except
// Quit, which only posts to it, and the Window, which is thread-safe.
struct WebShell::Impl {
  Impl(const WebShellOptions& options, const bridge::Bridge& bridge)
      : files(options.Files),
        handle_signals(options.HandleSignals),
        on_page(options.OnPage),
        window(bridge, windowOptions()) {}

  bridge::WindowOptions windowOptions() {
    bridge::WindowOptions o;
    o.Quit = [this] { Quit(); };
    return o;
  }

  void Quit() {
    // Posting makes this callable from any thread. A Quit that comes before Run stays queued and
    // takes effect once the loop starts.
    net::post(ioc, [this] { Shutdown(); });
  }

  void Shutdown();
  void Accept();
  void ConnectionDone();
  void Track(const std::shared_ptr<Connection>& c) {
    // The list holds weak pointers because pending handlers own the sessions; expired entries are
    // pruned here so that it does not grow with each connection. Every Track must be matched by
    // exactly one ConnectionDone, or `live` never returns to zero.
    connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    connections.push_back(c);
    ++live;
  }

  bool HostAllowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || EqualsNoCase(host, fmt::format("localhost:{}", port));
  }
  // Browsers let any site open a WebSocket to any host, so the Origin header has to be checked
  // here. A missing header reads as empty and matches neither form.
  bool OriginAllowed(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           EqualsNoCase(origin, fmt::format("http://localhost:{}", port));
  }
  bool HasSession(const Request& req) const;
  Response MakeResponse(const Request& req, http::status status) const;
  Response Text(const Request& req, http::status status, std::string_view text) const;
  Response Respond(const Request& req);
  // A refusal for a WebSocket upgrade that may not proceed, else nullopt.
  std::optional<Response> CheckUpgrade(const Request& req) const;
  void AttachSocket(const std::shared_ptr<WsSession>& ws);
  void SocketGone(const WsSession* ws);

  // Declared first so that it is destroyed last: pending handlers and the
  // window's quit function refer to it.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_retry{ioc};
  net::signal_set signals{ioc};
  net::steady_timer stop_timer{ioc};
  std::span<const EmbeddedFile> files;
  bool handle_signals = false;
  std::function<void(bool connected)> on_page;
  std::uint16_t port = 0;
  std::string token;          // the launch address's one-time token
  bool token_used = false;
  std::string session;        // the cookie's value, issued for the token
  std::string cookie_name;    // per port: two shells on one machine keep their own
  std::string csp;
  bool stopping = false;
  std::size_t live = 0;       // open connections
  std::list<std::weak_ptr<Connection>> connections;
  std::weak_ptr<WsSession> current;  // the page's WebSocket
  bridge::Window window;             // destroyed first: waits for running calls
};

namespace {

// One HTTP connection, with a single operation pending at a time: read, onRead, write, and read
// again while the connection is kept alive. The handler of the pending operation holds the
// shared_ptr that keeps the session alive.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, WebShell::Impl& impl) : stream_(std::move(socket)), impl_(impl) {}

  void Start() { read(); }

  void Stop() override {
    // Closing the socket makes the pending read or write complete with an error, and that handler
    // then reaches finish.
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

 private:
  void read() {
    // A Beast parser handles one message only, so each request gets a new one. buffer_ is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxRequestBytes);
    parser_->body_limit(kMaxRequestBytes);
    // The deadline is not renewed for the write, so 30 seconds cover the idle wait, the request
    // and its response together.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec);

  void write(Response res, bool close) {
    // async_write only refers to the message, so the handler shares ownership until the write
    // completes.
    auto owned = std::make_shared<Response>(std::move(res));
    owned->keep_alive(!close);
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned, close](beast::error_code ec, std::size_t) {
                        if (ec || close || self->impl_.stopping) return self->finish(true);
                        self->read();
                      });
  }

  // The flag keeps `live` from being decremented twice. `shutdown` is false after an upgrade, when
  // the socket has moved to the WsSession and must not be touched here.
  void finish(bool shutdown) {
    if (finished_) return;
    finished_ = true;
    if (shutdown) {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    impl_.ConnectionDone();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  WebShell::Impl& impl_;
  bool finished_ = false;
};

// The page's WebSocket. Beast allows one read and one write at a time, so read re-arms itself from
// its own handler and writing_ holds back further frames. The read side alone decides when the
// session is over and calls finish.
class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream stream, WebShell::Impl& impl) : ws_(std::move(stream)), impl_(impl) {}

  void Accept(Request req) {
    // The stream still carries the HTTP request's 30 second deadline, which would cut a long-lived
    // socket; the WebSocket layer's own timeouts replace it.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      self->accepted_ = true;
      if (ec) return self->finish();
      if (self->closing_) {
        // Closed while the handshake was going out: the close frame could not
        // be sent beside it, so it goes now, and the read sees the reply.
        self->sendClose();
        return self->read();
      }
      // Attached only after the handshake, so no frame is sent before the socket can carry one.
      self->impl_.AttachSocket(self);
      self->read();
    });
  }

  // Queues one outbound message; frames go out in the order queued.
  void Send(std::string text) {
    if (closing_) return;
    out_.push_back(std::move(text));
    if (!writing_) writeNext();
  }

  void Close(websocket::close_reason reason) {
    // The first reason wins; later calls, such as Stop after a takeover, change nothing.
    if (closing_) return;
    closing_ = true;
    reason_ = std::move(reason);
    if (!accepted_) return;  // the handshake's completion sends the close
    // Frames that have not been started are dropped: with A, B, C queued and A being written, only
    // A remains.
    if (writing_) {
      // The frame being written must stay alive until its write completes,
      // which then sends the close.
      out_.erase(out_.begin() + 1, out_.end());
    } else {
      out_.clear();
      sendClose();
    }
  }

  void Stop() override { Close(websocket::close_reason(websocket::close_code::going_away, "quitting")); }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // Also the normal end: once the close handshake is done the pending read fails, and that
      // finishes the session.
      if (ec) return self->finish();
      if (self->ws_.got_text()) self->impl_.window.Receive(beast::buffers_to_string(self->buffer_.data()));
      // Reads append to the buffer, so it must be emptied or the next message would begin with
      // this one. Binary messages are discarded here as well.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void writeNext() {
    writing_ = true;
    ws_.text(true);
    // The buffer points into the queue's front string. A deque's push_back leaves references to
    // its elements valid, so Send may append while this write runs; the front is popped only
    // afterwards.
    ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return;  // the read side sees the broken connection and finishes
      if (self->closing_) return self->sendClose();
      self->out_.pop_front();
      if (!self->out_.empty()) self->writeNext();
    });
  }

  void sendClose() {
    // The handler does nothing but keep the session alive; the read sees the close and does the
    // accounting.
    ws_.async_close(reason_, [self = shared_from_this()](beast::error_code) {});
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    impl_.SocketGone(this);
    impl_.ConnectionDone();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  WebShell::Impl& impl_;
  std::deque<std::string> out_;
  bool accepted_ = false;  // the handshake's write has completed
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  websocket::close_reason reason_;
};

void HttpSession::onRead(beast::error_code ec) {
  // end_of_stream means the client closed cleanly between requests, so our side is shut down in
  // turn. Other errors, the timeout among them, just drop the connection.
  if (ec) return finish(ec == http::error::end_of_stream);
  Request req = parser_->release();
  if (websocket::is_upgrade(req)) {
    if (auto refusal = impl_.CheckUpgrade(req)) return write(std::move(*refusal), true);
    auto ws = std::make_shared<WsSession>(std::move(stream_), impl_);
    // Tracked before this session finishes, so `live` goes from 1 to 2 and back to 1 through the
    // handover.
    impl_.Track(ws);
    ws->Accept(std::move(req));
    return finish(false);  // the connection now belongs to the WebSocket
  }
  Response res = impl_.Respond(req);
  bool close = !req.keep_alive() || impl_.stopping;
  write(std::move(res), close);
}

}  // namespace

bool WebShell::Impl::HasSession(const Request& req) const {
  // The cookie's value is handed out only in exchange for the token, so no cookie can be valid
  // before that.
  if (!token_used || session.empty()) return false;
  for (const auto& field : boost::make_iterator_range(req.equal_range(http::field::cookie))) {
    std::string_view header = field.value();
    // Walks "a=1; tidyhawk_8080=ab" as "a=1" and, once trimmed, "tidyhawk_8080=ab". A matching
    // name with a wrong value does not end the search, since a browser may send several cookies of
    // one name.
    while (!header.empty()) {
      auto semi = header.find(';');
      std::string_view pair = Trim(header.substr(0, semi));
      auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == cookie_name &&
          SecretEquals(std::string(pair.substr(eq + 1)), session))
        return true;
      if (semi == std::string_view::npos) break;
      header.remove_prefix(semi + 1);
    }
  }
  return false;
}

// The common headers for every answer, refusals included. no-referrer keeps the launch address
// with its token out of Referer headers, and no-store keeps answers out of the browser's cache.
Response WebShell::Impl::MakeResponse(const Request& req, http::status status) const {
  Response res(status, req.version());
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("Cross-Origin-Opener-Policy", "same-origin");
  res.set("Content-Security-Policy", csp);
  return res;
}

Response WebShell::Impl::Text(const Request& req, http::status status, std::string_view text) const {
  Response res = MakeResponse(req, status);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text) + "\n";
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

Response WebShell::Impl::Respond(const Request& req) {
  if (!HostAllowed(req[http::field::host])) return Text(req, http::status::forbidden, "forbidden: unknown host");
  if (req.method() != http::verb::get) {
    Response res = Text(req, http::status::method_not_allowed, "method not allowed");
    res.set(http::field::allow, "GET");
    return res;
  }
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  // For "/?token=ab" the path is "/" and the query "token=ab"; without a "?" the path is the whole
  // target and the query empty.
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : "";

  if (auto offered = QueryValue(query, "token")) {
    bool exchanged = false;
    // The token works once, and only at "/". Opening the launch address again gets a redirect if
    // the browser already has the cookie, and a refusal otherwise.
    if (!token_used && path == "/" && SecretEquals(std::string(*offered), token)) {
      token_used = true;
      exchanged = true;
    } else if (!HasSession(req)) {
      return Text(req, http::status::forbidden,
                  "forbidden: this address has already been used or is not valid");
    }
    // Either way the browser goes on to "/", so the token leaves the address bar.
    Response res = MakeResponse(req, http::status::see_other);
    res.set(http::field::location, "/");
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off requests that
    // other sites start. Without an expiry it goes when the browser ends its session.
    if (exchanged)
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name, session));
    res.prepare_payload();
    return res;
  }
  if (!HasSession(req))
    return Text(req, http::status::forbidden, "forbidden: open the address that Tidyhawk printed");
  auto file = FindPageFile(files, path);
  if (!file) return Text(req, http::status::not_found, "not found");
  Response res = MakeResponse(req, http::status::ok);
  res.set(http::field::content_type, ContentTypeFor(file->Path));
  res.body().assign(file->Data.data(), file->Data.size());
  res.prepare_payload();
  return res;
}

std::optional<Response> WebShell::Impl::CheckUpgrade(const Request& req) const {
  // Shutdown walks the connection list once, so a WebSocket admitted after that would not be told
  // to stop.
  if (stopping) return Text(req, http::status::service_unavailable, "shutting down");
  if (!HostAllowed(req[http::field::host])) return Text(req, http::status::forbidden, "forbidden: unknown host");
  std::string_view target = req.target();
  if (target.substr(0, target.find('?')) != "/ws") return Text(req, http::status::not_found, "not found");
  if (!HasSession(req)) return Text(req, http::status::forbidden, "forbidden: no session");
  if (!OriginAllowed(req[http::field::origin]))
    return Text(req, http::status::forbidden, "forbidden: foreign origin");
  return std::nullopt;
}

void WebShell::Impl::AttachSocket(const std::shared_ptr<WsSession>& ws) {
  if (stopping) return ws->Close(websocket::close_reason(websocket::close_code::going_away, "quitting"));
  // One page at a time: a newer connection (a reload, a second tab) takes over.
  if (auto old = current.lock(); old && old != ws)
    old->Close(websocket::close_reason(static_cast<websocket::close_code>(kCloseTakenOver), "another page took over"));
  // Replaced before the old session has finished, so when that one calls SocketGone it is no
  // longer current and the new page stays attached.
  current = ws;
  if (on_page) on_page(true);
  window.Attach([this, weak = std::weak_ptr<WsSession>(ws)](std::string text) {
    // Messages may come from other threads, so they are posted to the I/O thread, which keeps the
    // session's queue free of locks. The weak pointer drops those whose page has gone by then.
    net::post(ioc, [weak, text = std::move(text)]() mutable {
      if (auto s = weak.lock()) s->Send(std::move(text));
    });
  });
}

void WebShell::Impl::SocketGone(const WsSession* ws) {
  if (current.lock().get() != ws) return;
  current.reset();
  window.Detach();
  if (on_page) on_page(false);
}

void WebShell::Impl::ConnectionDone() {
  if (live > 0) --live;
  // While stopping, the last connection to finish ends the loop, before the grace timer if it can.
  if (stopping && live == 0) ioc.stop();
}

void WebShell::Impl::Accept() {
  // Takes one connection and then re-arms itself. Closing the acceptor in Shutdown completes the
  // wait with operation_aborted, which ends the chain.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      accept_retry.expires_after(100ms);
      accept_retry.async_wait([this](beast::error_code e) {
        if (!e && !stopping) Accept();
      });
      return;
    }
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    Track(session);
    session->Start();
    Accept();
  });
}

void WebShell::Impl::Shutdown() {
  // Signals, Quit and the exception path in Run can all arrive here; only the first has an effect.
  if (stopping) return;
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  signals.cancel(ec);
  // Stop only starts the closing: completions run later from the loop, so neither the list nor
  // `live` changes during this walk.
  for (auto& w : connections)
    if (auto c = w.lock()) c->Stop();
  if (live == 0) return ioc.stop();
  // A peer that does not answer the close is not waited for.
  stop_timer.expires_after(kShutdownGrace);
  stop_timer.async_wait([this](beast::error_code e) {
    if (!e) ioc.stop();
  });
}

WebShell::WebShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebShell::~WebShell() = default;

Result<std::unique_ptr<WebShell>> WebShell::Create(const WebShellOptions& options,
                                                   const bridge::Bridge& bridge) {
  auto impl = std::make_unique<Impl>(options, bridge);
  // Two independent secrets of 64 hex digits each: the token is shown in the launch address, while
  // the session value appears only in the cookie.
  auto token = RandomHex(kSecretBytes);
  if (!token) return Fail(token.error());
  auto session = RandomHex(kSecretBytes);
  if (!session) return Fail(session.error());
  impl->token = std::move(*token);
  impl->session = std::move(*session);

  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), options.Port);
  // Each step runs only if the one before succeeded, so ec keeps the first error for the message
  // below.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  // Read back from the socket because with port 0 the system chooses one; the address, cookie name
  // and header checks all need the real number.
  if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) {
    // The usual cause in the same words everywhere (Windows' own text for it
    // is long, and absent under wine).
    const std::string reason =
        ec == net::error::address_in_use ? std::string("address already in use") : LowerFirst(ec.message());
    return Fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", options.Port, reason));
  }
  // Browsers do not separate cookies by port, so the port goes into the name, as in
  // "tidyhawk_8080".
  impl->cookie_name = fmt::format("tidyhawk_{}", impl->port);
  impl->csp = PageContentSecurityPolicy(
      "'self'", fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", impl->port));
  return std::unique_ptr<WebShell>(new WebShell(std::move(impl)));
}

std::string WebShell::Address() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}

std::uint16_t WebShell::Port() const { return impl_->port; }

void WebShell::Quit() { impl_->Quit(); }

Status WebShell::Run(const std::function<void(WindowContext*)>& on_startup) {
  Impl& impl = *impl_;
  if (impl.handle_signals) {
    impl.signals.add(SIGINT);
    impl.signals.add(SIGTERM);
    impl.signals.async_wait([&impl](beast::error_code ec, int) {
      if (!ec) impl.Shutdown();
    });
  }
  // The hook runs before anything is served: the services rely on holding
  // the window context before the page's first call.
  if (on_startup) on_startup(&impl.window);
  impl.Accept();
  std::optional<Error> failure;
  for (;;) {
    try {
      impl.ioc.run();
      break;
    } catch (const std::exception& e) {
      // A handler ran out of memory or the like: close down rather than serve
      // on in an unknown state.
      failure = Error(fmt::format("browser shell: {}", e.what()));
      // An exception leaves run() with connections still open, so the loop is entered again to let
      // them close. restart clears the stopped state that Shutdown sets when nothing is live. A
      // connection whose handler threw may not reach ConnectionDone; the grace timer then ends the
      // loop.
      impl.Shutdown();
      impl.ioc.restart();
    }
  }
  impl.window.Detach();
  impl.window.Close();
  if (failure) return Fail(*failure);
  return Ok();
}

Status RunWebShell(const WebShellOptions& options, const bridge::Bridge& bridge,
                   const std::function<void(WindowContext*)>& on_startup) {
  auto shell = WebShell::Create(options, bridge);
  if (!shell) return Fail(shell.error());
  // The port is already listening here, so a browser opened at once by this callback waits in the
  // backlog until Run starts accepting.
  if (options.OnAddress) options.OnAddress((*shell)->Address());
  return (*shell)->Run(on_startup);
}

}  // namespace tidyhawk::shell
