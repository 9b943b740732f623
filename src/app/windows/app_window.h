// The Windows window. The WebView2 SDK is not available to this build, so
// the window is the browser shell's page opened in an app-mode window of
// Microsoft Edge (no address bar, no tabs), or in the default browser where
// Edge is missing. A WebView2 shell can take this function's place.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/embedded.h"
#include "base/error.h"
#include "base/window_context.h"
#include "bridge/bridge.h"

namespace tidyhawk::app {

struct WindowDescription {
  std::string Title = "Tidyhawk";
  int Width = 1100;
  int Height = 750;
  std::span<const EmbeddedFile> Files;
  // The screen the page opens on ("history"); empty: its first screen.
  std::string StartScreen;
};

// Serves the page, opens the window and returns when the page has been gone
// for a few seconds (the window was closed) or the application quit. Fails
// when the shell cannot start.
Status RunWindow(const WindowDescription& window, const bridge::Bridge& bridge,
                 const std::function<void(WindowContext*)>& on_startup);

}  // namespace tidyhawk::app
