// tidyhawk-cli usage: where the space of folders went (cli_usage.cc).
#pragma once

#include <string>
#include <vector>

#include "app/cli_commands.h"

namespace tidyhawk::app::cli {

struct UsageArgs {
  std::vector<std::string> Paths;  // none: the home folder
  int Depth = 1;
  int Top = 20;
  int OlderThanDays = 365;
  bool AllMounts = false;
  bool Json = false;
};

// Walks the paths with services::UsageService and prints a table, or with
// Json the report as one JSON document. Progress goes to stderr only when it
// is a terminal. Exit 0; 2 for a bad value; 3 when a path cannot be walked;
// 130 when interrupted (what was found so far is printed, marked).
int Usage(TerminalContext& ctx, const UsageArgs& args);

}  // namespace tidyhawk::app::cli
