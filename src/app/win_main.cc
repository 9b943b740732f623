// tidyhawk.exe: the Windows program. Takes one option: --show history (or
// settings), the screen the page opens on.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/windows/app_window.h"
#include "app/wiring.h"
#include "base/embedded.h"
#include "platform/utf16.h"
#include "shell/common/page.h"

#include <windows.h>
#include <shellapi.h>

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedPageFiles();
}

namespace {

// The arguments as UTF-8, from the wide command line (argv is in the ANSI
// code page).
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; i++) args.push_back(tidyhawk::platform::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  using namespace tidyhawk;
  auto screen = shell::StartScreenArgument(Arguments());
  if (!screen) {
    const std::string line = "tidyhawk: " + screen.error().message();
    MessageBoxW(nullptr, platform::Widen(line).c_str(), L"Tidyhawk", MB_OK | MB_ICONERROR);
    return 2;
  }
  app::App application;
  bridge::Bridge bridge;
  Status st = application.Bind(bridge);
  if (st) {
    app::WindowDescription window;
    window.Files = EmbeddedPageFiles();
    window.StartScreen = *screen;
    st = app::RunWindow(window, bridge, [&](WindowContext* ctx) { application.OnStartup(ctx); });
  }
  if (!st) {
    const std::string line = app::StartFailureLine(st.error());
    std::fprintf(stderr, "%s\n", line.c_str());
    // A windowed program has no console to show the line in.
    MessageBoxW(nullptr, platform::Widen(line).c_str(), L"Tidyhawk", MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;
}
