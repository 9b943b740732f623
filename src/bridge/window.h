// One page window's side of the bridge: runs each call from the page on its
// own thread, and keeps one ordered outbound channel for answers and events.
// Shells own a Window, feed it the page's messages (Receive) and give it a
// Sender that moves outbound JSON text to the page. It is also the
// WindowContext the services keep.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/window_context.h"
#include "bridge/bridge.h"

namespace tidyhawk::bridge {

struct WindowOptions {
  // Asks the shell to end; called by Quit from any thread and must return at
  // once. Empty: Quit does nothing.
  std::function<void()> Quit;
  // Opens an address in the default browser. Empty: the system's opener
  // (OpenURL in open_url.h). Only http and https addresses reach it.
  std::function<Status(const std::string& url)> OpenUrl;
  // At most this many calls run at once; more are answered with an error.
  std::size_t MaxRunningCalls = 64;
};

// The deepest nesting of arrays and objects a message from the page may have
// (the call object itself is level 1). Copying, comparing and writing a JSON
// value recurse once per level, so deeper text is refused before it becomes
// a value.
inline constexpr std::size_t kMaxMessageDepth = 64;

// True when `text` opens more than `limit` arrays or objects inside one
// another. One pass that counts brackets outside strings; exact for valid
// JSON, and it never recurses, whatever the text.
bool NestedDeeperThan(std::string_view text, std::size_t limit) noexcept;

// Thread-safe: every method may be called from any thread.
class Window final : public WindowContext {
 public:
  // Moves one outbound message (JSON text of an answer or an event) towards
  // the page. Called in the order messages are sent, never concurrently, with
  // the window's lock held: it must not block and must not call into Window.
  using Sender = std::function<void(std::string text)>;

  // `bridge` must outlive the window.
  explicit Window(const Bridge& bridge, WindowOptions options = {});
  // Close()s.
  ~Window() override;

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A page has connected (first load, reload, a new WebSocket). Nothing is
  // sent to it until it says it is ready. Answers still owed to an earlier
  // page are dropped; events that no page has seen stay queued for this one.
  void Attach(Sender sender);
  // The page has gone; messages queue until the next page is ready.
  void Detach();

  // One text message from the page: a call {"id","name","args"}, started at
  // once on its own thread, or {"ready": true}. Text that is not a JSON object
  // is ignored (there is no id to answer). An object nested deeper than
  // kMaxMessageDepth is never dispatched: it is answered with an error that
  // keeps its id when the id is a plain value (null otherwise).
  void Receive(std::string_view text) noexcept;

  // Cancels the window's root context (and so every context from NewContext),
  // stops delivering, and waits until every running call has returned.
  // Idempotent.
  void Close();

  // Calls that have been started and not yet answered.
  std::size_t RunningCalls() const;

  // WindowContext.
  void Emit(std::string_view name, const Json& data) override;
  Context::Ptr NewContext() override;
  std::string BuildType() const override;
  // Refuses anything but an http or https address.
  Status OpenURL(const std::string& url) override;
  void Quit() override;

 private:
  struct Outbound {
    std::string text;
    std::uint64_t page;  // the page an answer is owed to; 0 for an event
  };

  void start(Json call, std::uint64_t page);
  void run(Json call, std::uint64_t page) noexcept;
  void send(std::string text, std::uint64_t page);

  const Bridge& bridge_;
  const WindowOptions options_;
  const Context::Ptr root_ = Context::Background();

  mutable std::mutex mu_;
  std::condition_variable idle_;     // signalled when running_ drops
  Sender sender_;                    // guarded by mu_
  bool ready_ = false;               // guarded by mu_; the attached page said ready
  bool closed_ = false;              // guarded by mu_
  std::uint64_t page_ = 1;           // guarded by mu_; bumped by Attach
  std::deque<Outbound> pending_;     // guarded by mu_; waiting for a ready page
  std::size_t running_ = 0;          // guarded by mu_
};

}  // namespace tidyhawk::bridge
