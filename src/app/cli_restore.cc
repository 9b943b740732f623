// tidyhawk-cli restore SESSION: undoes one logged clean (see restore/restore.h).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/cli_commands.h"
#include "app/cli_terminal.h"
#include "app/format.h"
#include "restore/restore.h"
#include "services/cleaner_service.h"

namespace tidyhawk::app::cli {

namespace {


void printIssues(const char* title, const std::vector<restore::RestoreIssue>& issues) {
  if (issues.empty()) return;
  std::printf("%s:\n", title);
  for (const auto& i : issues)
    std::printf("  %s: %s\n", TerminalSafe(i.Path).c_str(), TerminalSafe(i.Reason).c_str());
}

}  // namespace

int Restore(App& app, const std::string& session, bool json, bool yes) {
  auto read = ReadSessionLog(session);
  if (!read) return read.error();
  // What the clean moved to the trash, shown before asking.
  auto log = restore::ReadCleanSessionLog(session, read->Text);
  if (!log) {
    PrintError(log.error().message() + " (see tidyhawk-cli sessions)");
    return kExitUsage;
  }
  int64_t files = 0, bytes = 0;
  for (const auto& t : log->Trashed) files += t.Files, bytes += t.Size;
  FILE* out = json ? stderr : stdout;
  std::fprintf(out, "Session %s moved %s items (%s files, %s) to the trash.\n", TerminalSafe(session).c_str(),
               GroupDigits(static_cast<int64_t>(log->Trashed.size())).c_str(), GroupDigits(files).c_str(),
               FormatBytes(bytes).c_str());
  if (!log->Ended)
    std::fprintf(out, "The clean was cut off before it ended; every item its log names is looked for.\n");

  if (!yes) {
    if (!IsTerminal(STDIN_FILENO)) {
      PrintError("not confirmed (use --yes when not on a terminal)");
      return kExitRefused;
    }
    std::fprintf(stderr, "Put them back where they were? [y/N] ");
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      std::fprintf(stderr, "Nothing restored.\n");
      return kExitRefused;
    }
  }

  auto r = app.cleanerService->UndoClean(session);
  if (!r) {
    PrintError(r.error().message());
    if (r.error().kind() == ErrorKind::kAlreadyDone) return kExitAlreadyDone;
    return r.error().IsNotFound() ? kExitUsage : kExitRefused;
  }
  if (json) {
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  } else {
    std::printf("Restored %s items (%s files, %s); %zu taken, %zu gone from the trash, %zu failed\n",
                GroupDigits(r->Restored).c_str(), GroupDigits(r->FilesRestored).c_str(),
                FormatBytes(r->BytesRestored).c_str(), r->Taken.size(), r->Gone.size(), r->Failed.size());
    printIssues("Taken (left in the trash)", r->Taken);
    printIssues("Gone from the trash", r->Gone);
    printIssues("Failed", r->Failed);
    const std::string id = TerminalSafe(r->SessionID);
    std::printf("Session log: %s (tidyhawk-cli log %s)\n", id.c_str(), id.c_str());
  }
  if (!r->LogError.empty()) PrintError(r->LogError);
  return r->Taken.empty() && r->Failed.empty() && r->LogError.empty() ? kExitOk : kExitCleanErrors;
}

}  // namespace tidyhawk::app::cli
