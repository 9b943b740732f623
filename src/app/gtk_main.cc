// tidyhawk: the desktop program. Reads no arguments.
#include <cstdio>
#include <span>

#include "app/wiring.h"
#include "base/embedded.h"
#include "shell/gtk/gtk_shell.h"

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedPageFiles();
}

int main() {
  using namespace tidyhawk;
  app::App application;
  bridge::Bridge bridge;
  Status st = application.Bind(bridge);
  if (st) {
    shell::WindowDescription window;
    window.Files = EmbeddedPageFiles();
    st = shell::RunGtkShell(window, bridge, [&](WindowContext* ctx) { application.OnStartup(ctx); });
  }
  if (!st) {
    std::fprintf(stderr, "%s\n", app::StartFailureLine(st.error()).c_str());
    return 1;
  }
  return 0;
}
