// tidyhawk-web: the browser shell. Serves the page on 127.0.0.1 and opens it
// in the default browser (or prints the address with --no-open); --show
// history opens the page on that screen.
#include <cstdio>
#include <span>

#include <CLI/CLI.hpp>

#include "app/wiring.h"
#include "base/embedded.h"
#include "bridge/open_url.h"
#include "shell/common/page.h"
#include "shell/web/web_shell.h"

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedPageFiles();
}

int main(int argc, char** argv) {
  using namespace tidyhawk;
  CLI::App cli{"Tidyhawk in the browser: serves the page on 127.0.0.1.", "tidyhawk-web"};
  uint16_t port = 0;
  bool noOpen = false;
  app::AppOptions options;
  // Tells the updater which executable is running; the default would name the desktop program.
  options.Program = updater::Program::kWeb;
  // Given again when the program restarts after an update.
  options.Args.assign(argv + 1, argv + argc);
  cli.add_option("--port", port, "port to listen on (default: a free one)");
  cli.add_flag("--no-open", noOpen, "print the address instead of opening the browser");
  std::string show;
  cli.add_option("--show", show, "the screen the page opens on")->check(CLI::IsMember({"history", "settings"}));
  cli.add_option("--update-server", options.UpdateServer, "HTTPS base address of a staging or test update server");
  cli.add_option("--update-ca", options.UpdateCa, "PEM file of authorities to trust for that server");
  // Leaves main here on a bad option or on --help, with the parser's own exit code. The App is
  // built only after this, because its constructor reads the two update options.
  CLI11_PARSE(cli, argc, argv);

  app::App application(options);
  bridge::Bridge bridge;
  if (auto st = application.Bind(bridge); !st) {
    std::fprintf(stderr, "%s\n", app::StartFailureLine(st.error()).c_str());
    return 1;
  }
  shell::WebShellOptions web;
  web.Files = EmbeddedPageFiles();
  web.Port = port;
  web.HandleSignals = true;
  // show is captured by reference, which holds because main's locals outlive the RunWebShell call.
  // It is empty when the option was not given.
  web.OnAddress = [noOpen, &show](const std::string& launch) {
    const std::string address = shell::WithStartScreen(launch, show);
    // A browser that cannot be opened falls through to printing, so the user still gets the
    // address.
    if (!noOpen && bridge::OpenURL(address)) return;
    std::printf("%s\n", address.c_str());
    // Output to a pipe is buffered and the server keeps running, so without the flush a script
    // waiting for the address might not see it.
    std::fflush(stdout);
  };
  auto st = shell::RunWebShell(web, bridge, [&](WindowContext* ctx) { application.OnStartup(ctx); });
  if (!st) {
    std::fprintf(stderr, "%s\n", app::StartFailureLine(st.error()).c_str());
    return 1;
  }
  return 0;
}
