// The browser shell: serves the page and the bridge to a browser on the same
// machine over 127.0.0.1 (HTTP for the page's files, one WebSocket at /ws for
// calls, answers and events).
//
// Who may talk to it: the launch address carries a one-time token; the first
// request with it gets an HttpOnly, SameSite=Strict session cookie and is sent
// on to "/" (so the token leaves the address bar). Every request must name
// this server in Host (127.0.0.1:PORT or localhost:PORT), which defeats DNS
// rebinding; every file and the WebSocket need the cookie; the WebSocket also
// needs Origin to be this server, because cookies do not tell ports apart and
// another local page could otherwise ride on ours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/embedded.h"
#include "base/error.h"
#include "base/window_context.h"
#include "bridge/bridge.h"

namespace tidyhawk::shell {

// The close code the page's WebSocket gets when a newer page (another tab, a
// reload) takes the connection over, with the reason "another page took
// over". A page that sees it tells the user and offers to take it back; any
// other close (going away with "quitting", or a dropped connection) means the
// program has ended. 4000-4999 are free for applications to use.
inline constexpr std::uint16_t kCloseTakenOver = 4001;

struct WebShellOptions {
  // The page's files; "index.html" is served at "/", "assets/x.js" at
  // "/assets/x.js". The data must outlive the shell.
  std::span<const EmbeddedFile> Files;
  // 0: a free port chosen by the system.
  std::uint16_t Port = 0;
  // SIGINT and SIGTERM end Run (for the executable; tests leave it off).
  bool HandleSignals = false;
  // RunWebShell calls this with the launch address once the port is open,
  // before the start-up hook (to print it or open it in a browser).
  std::function<void(const std::string& address)> OnAddress;
  // Called with true when a page connects its WebSocket and with false when
  // the page's WebSocket is gone (closed, or the browser window shut), on the
  // shell's I/O thread. A shell whose window is a browser ends with the page.
  std::function<void(bool connected)> OnPage;
};

class WebShell {
 public:
  // Opens the listening socket on 127.0.0.1; fails with
  // "cannot listen on 127.0.0.1:%d: %v". `bridge` must outlive the shell.
  static Result<std::unique_ptr<WebShell>> Create(const WebShellOptions& options,
                                                  const bridge::Bridge& bridge);
  ~WebShell();

  // "http://127.0.0.1:PORT/?token=<64 hex digits>". The token is accepted once.
  std::string Address() const;
  std::uint16_t Port() const;

  // Calls `on_startup` once with the window context (before any request is
  // served), then serves until Quit (or a signal, see options). On the way
  // out the window context is cancelled and running calls are waited for.
  // Call once, from one thread.
  Status Run(const std::function<void(WindowContext*)>& on_startup);

  // Ends Run: stops accepting, closes the WebSocket cleanly, and lets Run
  // return within about a second. Thread-safe; returns at once. The window
  // context's Quit calls this.
  void Quit();

  struct Impl;

 private:
  explicit WebShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Create, hand the address to options.OnAddress, Run.
Status RunWebShell(const WebShellOptions& options, const bridge::Bridge& bridge,
                   const std::function<void(WindowContext*)>& on_startup);

}  // namespace tidyhawk::shell
