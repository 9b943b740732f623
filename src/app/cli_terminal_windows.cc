#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/cli_terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tidyhawk::app::cli {
namespace {

TerminalContext* g_ctx = nullptr;

// The console runs this on a thread of its own for every Ctrl-C or
// Ctrl-Break, so it may print and cancel freely, as the POSIX watcher does.
// Closing the console or ending the session keeps the default (the process
// ends).
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!g_busy.load() || g_ctx->Cancelled()) {
    std::fprintf(stderr, "\nInterrupted.\n");
    std::fflush(stderr);
    std::_Exit(kExitInterrupted);
  }
  std::fprintf(stderr, "\nInterrupted: stopping after the current file (Ctrl-C again to quit now)\n");
  std::fflush(stderr);
  g_ctx->CancelAll();
  return TRUE;
}

}  // namespace

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return _isatty(fd) && GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode);
}

bool EnableEscapeCodes(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void WatchInterrupts(TerminalContext* ctx) {
  g_ctx = ctx;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace tidyhawk::app::cli
