// Test support: a blocking HTTP and WebSocket client (Boost.Beast) on
// 127.0.0.1 that plays the page against the browser shell and the
// executables. Header only: the test binaries that include it link
// Boost::headers themselves. Linked into test binaries only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.h"
#include "testsupport/socket.h"

namespace tidyhawk::testsupport {

// The machine may be busy with other builds: generous, but never endless.
inline constexpr std::chrono::seconds kReceiveTimeout{60};

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// One request on a new connection to 127.0.0.1:port; host and cookie are
// sent when not empty.
inline HttpResponse HttpRequest(std::uint16_t port, const std::string& target, const std::string& host,
                                const std::string& cookie = "",
                                boost::beast::http::verb verb = boost::beast::http::verb::get,
                                std::chrono::seconds timeout = kReceiveTimeout) {
  namespace http = boost::beast::http;
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket s(ioc);
  s.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
  SetReceiveTimeout(static_cast<std::intptr_t>(s.native_handle()), timeout);
  http::request<http::string_body> req(verb, target, 11);
  if (!host.empty()) req.set(http::field::host, host);
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  req.prepare_payload();
  http::write(s, req);
  boost::beast::flat_buffer buf;
  HttpResponse res;
  http::read(s, buf, res);
  return res;
}

// The page's side of the socket: JSON messages as text frames.
class WsClient {
 public:
  explicit WsClient(std::chrono::seconds timeout = kReceiveTimeout) : timeout_(timeout) {}

  // Performs the upgrade (origin and cookie sent when not empty); on refusal
  // returns the error, and the response status lands in `status`.
  boost::beast::error_code Connect(std::uint16_t port, const std::string& host, const std::string& origin,
                                   const std::string& cookie, const std::string& target = "/ws",
                                   unsigned* status = nullptr) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    namespace net = boost::asio;
    ws_.next_layer().connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
    SetReceiveTimeout(static_cast<std::intptr_t>(ws_.next_layer().native_handle()), timeout_);
    ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
    }));
    websocket::response_type res;
    boost::beast::error_code ec;
    ws_.handshake(res, host, target, ec);
    if (status) *status = res.result_int();
    return ec;
  }
  void Send(const Json& message) { SendText(DumpJson(message)); }
  void SendText(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  Json Read() {
    boost::beast::flat_buffer buf;
    ws_.read(buf);
    return Json::parse(boost::beast::buffers_to_string(buf.data()));
  }
  // The error that ends the next read (none when a message arrives).
  boost::beast::error_code ReadError() {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws_.read(buf, ec);
    return ec;
  }
  boost::beast::websocket::close_reason CloseReason() const { return ws_.reason(); }

 private:
  std::chrono::seconds timeout_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
};

}  // namespace tidyhawk::testsupport
