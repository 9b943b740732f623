// The handle a shell gives every service at start-up: events to the page,
// cancellable contexts, the build type, opening an address, quitting.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tidyhawk {

// Implementations are thread-safe: every method may be called from any thread.
class WindowContext {
 public:
  virtual ~WindowContext() = default;

  // Sends a named event with one JSON payload. Events reach the page in the
  // order they were sent; events sent before the page is ready are queued.
  virtual void Emit(std::string_view name, const Json& data) = 0;

  // A new context derived from the window's own; cancelled when the window
  // closes or when its own Cancel is called.
  virtual Context::Ptr NewContext() = 0;

  // "dev" for development builds, otherwise "production".
  virtual std::string BuildType() const = 0;

  // Opens an address in the default browser.
  virtual Status OpenURL(const std::string& url) = 0;

  // Asks the application to end; returns at once.
  virtual void Quit() = 0;
};

}  // namespace tidyhawk
