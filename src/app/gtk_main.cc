// tidyhawk: the desktop program. Takes one option: --show history (or
// settings), the screen the page opens on.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "base/embedded.h"
#include "shell/common/page.h"
#include "shell/gtk/gtk_shell.h"

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedPageFiles();
}

int main(int argc, char** argv) {
  using namespace tidyhawk;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto screen = shell::StartScreenArgument(args);
  if (!screen) {
    std::fprintf(stderr, "tidyhawk: %s\n", screen.error().message().c_str());
    // Exit code 2 marks a bad argument, refused before any service is built; a failure to bind or
    // to run the shell ends with 1.
    return 2;
  }
  // Declared before the bridge, so it is destroyed after it: the bound handlers hold references to
  // this object's services.
  app::App application;
  bridge::Bridge bridge;
  Status st = application.Bind(bridge);
  if (st) {
    shell::WindowDescription window;
    window.Files = EmbeddedPageFiles();
    window.StartScreen = *screen;
    // Reached only when Bind succeeded; its result replaces st, so the one block below reports
    // both kinds of failure.
    st = shell::RunGtkShell(window, bridge, [&](WindowContext* ctx) { application.OnStartup(ctx); });
  }
  if (!st) {
    std::fprintf(stderr, "%s\n", app::StartFailureLine(st.error()).c_str());
    return 1;
  }
  return 0;
}
