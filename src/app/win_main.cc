// tidyhawk.exe: the Windows program. Reads no arguments.
#include <cstdio>
#include <span>

#include "app/windows/app_window.h"
#include "app/wiring.h"
#include "base/embedded.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedPageFiles();
}

int main() {
  using namespace tidyhawk;
  app::App application;
  bridge::Bridge bridge;
  Status st = application.Bind(bridge);
  if (st) {
    app::WindowDescription window;
    window.Files = EmbeddedPageFiles();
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
