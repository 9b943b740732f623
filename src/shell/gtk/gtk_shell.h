// The desktop window on Linux: a GTK window holding a WebKitGTK web view that
// shows the page from memory at app://tidyhawk/ and carries the bridge.
//
// Page side (see the page's bridge.ts): calls go out with
// window.webkit.messageHandlers.tidyhawk.postMessage(<JSON text>); answers and
// events come back as window.__tidyhawkReceive(<message object>).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "base/error.h"
#include "base/window_context.h"
#include "bridge/bridge.h"
#include "platform/paths.h"

namespace tidyhawk::shell {

// Colour channels on a 0-255 scale, alpha on 0-1.
struct Rgba {
  int Red = 0, Green = 0, Blue = 0;
  double Alpha = 1;
};

struct WindowDescription {
  std::string Title = "Tidyhawk";
  // The program's name for the desktop: the X window's WM_CLASS is
  // (ProgramName, ProgramName with a capital), which the desktop file's
  // StartupWMClass names; ApplicationName is the name shown for it.
  std::string ProgramName = "tidyhawk";
  std::string ApplicationName = "Tidyhawk";
  // The icon theme's name for the window icon (installed by the package in
  // hicolor). Without it in the theme, as in a run from a checkout, the
  // window shows the page's own icon (see FindPageIcon).
  std::string IconName = "tidyhawk";
  int Width = 1100, Height = 750;
  int MinWidth = 900, MinHeight = 600;
  // The page's background colours (its --background in light and dark), shown
  // by the window before the page has painted, so that it does not flash.
  Rgba LightBackground{255, 255, 255, 1};
  Rgba DarkBackground{10, 10, 10, 1};
  // The page's files ("index.html", "assets/..."); must outlive Run.
  std::span<const EmbeddedFile> Files;
  // The screen the page opens on ("history"; see IsStartScreen); empty: its
  // first screen.
  std::string StartScreen;
};

// Opens the window, calls `on_startup` once with the window context before
// the page loads, and blocks until the window is closed or the context's Quit
// is called; then cancels the window context and waits for running calls.
// Fails with "cannot start the desktop window: no display" when GTK cannot
// start. Call from the main thread, once per process.
Status RunGtkShell(const WindowDescription& description, const bridge::Bridge& bridge,
                   const std::function<void(WindowContext*)>& on_startup);

// The page's preferred languages from the user's locale (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, in the usual order of precedence) as BCP 47 tags, each
// followed by its bare language: "ro_RO.UTF-8" -> {"ro-RO", "ro"}. The C and
// POSIX locales, or none, give {"en-US", "en"}. WebKit would report "C" to
// the page otherwise.
std::vector<std::string> PreferredLanguages(const platform::EnvLookup& env);

// Whether the page will see prefers-color-scheme: dark, decided as WebKitGTK
// decides it for a GTK 3 view: the gtk-application-prefer-dark-theme setting,
// a theme name ending in "-dark", "-Dark" or ":dark", or else a GTK_THEME
// environment value ending in ":dark".
bool PrefersDarkTheme(bool prefer_dark_setting, std::string_view theme_name, std::string_view gtk_theme_env);

// The script that hands one outbound message (JSON text) to the page.
std::string ReceiveScript(std::string_view json);

}  // namespace tidyhawk::shell
