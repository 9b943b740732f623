/*
 * Turns SIGINT and SIGTERM into ordinary events: both are blocked, and one detached thread
 * collects them with sigwait, so it may print and cancel freely, which a signal handler could not.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/cli_terminal.h"

namespace tidyhawk::app::cli {

bool IsTerminal(int fd) { return isatty(fd); }

bool EnableEscapeCodes(int) { return true; }

void WatchInterrupts(TerminalContext* ctx) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every later thread
  std::thread([ctx, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (!g_busy.load() || ctx->Cancelled()) {
        std::fprintf(stderr, "\nInterrupted.\n");
        std::fflush(stderr);
        // _Exit runs no static destructors or atexit handlers, which could collide with threads
        // still working.
        std::_Exit(kExitInterrupted);
      }
      std::fprintf(stderr, "\nInterrupted: stopping after the current file (Ctrl-C again to quit now)\n");
      ctx->CancelAll();
    }
  }).detach();
}

}  // namespace tidyhawk::app::cli
