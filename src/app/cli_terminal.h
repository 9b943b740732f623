// The command line's ties to its terminal, one file per system
// (cli_terminal_posix.cc, cli_terminal_windows.cc): is a descriptor an
// interactive terminal, and who takes Ctrl-C.
#pragma once

#include "app/cli_commands.h"

namespace tidyhawk::app::cli {

// Whether the descriptor is an interactive terminal. On Windows the null
// device counts as a character device for isatty; only a console counts here.
bool IsTerminal(int fd);

// Whether escape codes (colour, a progress bar redrawn in place) written to
// the terminal on fd are obeyed. POSIX terminals always obey them; a Windows
// console is switched to virtual terminal processing here, and false when it
// refuses (an older console).
bool EnableEscapeCodes(int fd);

// From now on the first interrupt during a scan or clean (g_busy) cancels it
// through ctx (it then stops between files and logs what it did); a second
// interrupt, or one at any other time, ends the process with
// kExitInterrupted. Call once, before any other thread starts: on POSIX
// systems interrupts are blocked in every thread and taken by one thread of
// their own. ctx must outlive the process.
void WatchInterrupts(TerminalContext* ctx);

}  // namespace tidyhawk::app::cli
