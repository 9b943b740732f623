// tidyhawk-cli restore SESSION: undoes one logged clean; tidyhawk-cli free
// SESSION: frees its trashed items for good (see restore/restore.h).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/cli_commands.h"
#include "app/cli_terminal.h"
#include "app/format.h"
#include "services/cleaner_service.h"

namespace tidyhawk::app::cli {

namespace {

// An empty list prints nothing, not even its title, so callers pass every list without checking it
// first. Paths and reasons go through TerminalSafe because they are printed straight to the
// terminal.
void printIssues(const char* title, const std::vector<restore::RestoreIssue>& issues) {
  if (issues.empty()) return;
  std::printf("%s:\n", title);
  for (const auto& i : issues)
    std::printf("  %s: %s\n", TerminalSafe(i.Path).c_str(), TerminalSafe(i.Reason).c_str());
}

// Shows what the clean moved to the trash and asks `question` unless yes;
// the exit status when the command stops here, nullopt to go on.
std::optional<int> showAndConfirm(const services::CleanerService& cleaner, const std::string& session, bool json,
                                  bool yes, const char* question, const char* declined, bool forGood) {
  // The lookup comes before any question, so a session whose log can't be read ends here with the
  // status from SessionLogFailed.
  auto trashed = cleaner.TrashedBy(session);
  if (!trashed) return SessionLogFailed(cleaner, trashed.error(), session);
  // With json, stdout must hold only the JSON document the caller prints later, so the summary
  // moves to stderr.
  FILE* out = json ? stderr : stdout;
  std::fprintf(out, "Session %s moved %s (%s, %s) to the trash.\n", TerminalSafe(session).c_str(),
               Count(trashed->Items, "item", "items").c_str(), Count(trashed->Files, "file", "files").c_str(),
               FormatBytes(trashed->Bytes).c_str());
  if (!trashed->Ended)
    std::fprintf(out, "The clean was cut off before it ended; every item its log names is looked for.\n");

  // With yes, both the terminal check and the question are skipped, but the summary above has
  // still been printed.
  if (!yes) {
    if (!IsTerminal(STDIN_FILENO)) {
      PrintError("not confirmed (use --yes when not on a terminal)");
      return kExitRefused;
    }
    // The question goes to stderr in both modes, so it stays visible when stdout is redirected.
    std::fprintf(stderr, "%s [y/N] ", Err(question, forGood ? Paint::kWarning : Paint::kBold).c_str());
    std::string answer;
    // At end of input the answer stays empty and counts as no. The match is exact: "y", "Y" and
    // "yes" go on, while "Yes" or "y " with a trailing space declines.
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      std::fprintf(stderr, "%s\n", declined);
      return kExitRefused;
    }
  }
  return std::nullopt;
}

// The exit status of a refused undo or freeing.
int refusedStatus(const Error& e) {
  PrintError(e.message());
  if (e.kind() == ErrorKind::kAlreadyDone) return kExitAlreadyDone;
  return e.IsNotFound() ? kExitUsage : kExitRefused;
}

}  // namespace

int Restore(App& app, const std::string& session, bool json, bool yes) {
  // What the clean moved to the trash, shown before asking.
  if (auto stop = showAndConfirm(*app.cleanerService, session, json, yes, "Put them back where they were?",
                                 "Nothing restored.", false))
    return *stop;

  auto r = app.cleanerService->UndoClean(session);
  if (!r) return refusedStatus(r.error());
  if (json) {
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  } else {
    std::printf("Restored %s (%s, %s); %zu taken, %zu gone from the trash, %zu failed\n",
                Count(r->Restored, "item", "items").c_str(), Count(r->FilesRestored, "file", "files").c_str(),
                FormatBytes(r->BytesRestored).c_str(), r->Taken.size(), r->Gone.size(), r->Failed.size());
    printIssues("Taken (left in the trash)", r->Taken);
    printIssues("Gone from the trash", r->Gone);
    printIssues("Failed", r->Failed);
    const std::string id = TerminalSafe(r->SessionID);
    std::printf("Session log: %s (tidyhawk-cli log %s)\n", id.c_str(), id.c_str());
  }
  if (!r->LogError.empty()) PrintError(r->LogError);
  // Items gone from the trash don't spoil the status: 3 restored and 2 gone gives kExitOk, but a
  // single taken or failed item, or a log error, gives kExitCleanErrors.
  return r->Taken.empty() && r->Failed.empty() && r->LogError.empty() ? kExitOk : kExitCleanErrors;
}

int Free(App& app, const std::string& session, bool json, bool yes) {
  // Passing true for forGood paints the question as a warning, since FreeClean runs right after a
  // yes.
  if (auto stop = showAndConfirm(*app.cleanerService, session, json, yes,
                                 "Remove them from the trash for good? This cannot be undone.", "Nothing freed.", true))
    return *stop;

  auto r = app.cleanerService->FreeClean(session);
  if (!r) return refusedStatus(r.error());
  // f refers into r, so it is valid only while r lives. The JSON is built from the whole of *r,
  // not just this part.
  const restore::FreeResult& f = r->Freed;
  if (json) {
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  } else {
    std::printf("Freed %s (%s, %s) from the trash; %zu gone from the trash, %zu failed\n",
                Count(f.Freed, "item", "items").c_str(), Count(f.FilesFreed, "file", "files").c_str(), FormatBytes(f.BytesFreed).c_str(),
                f.Gone.size(), f.Failed.size());
    for (const auto& d : r->Drives)
      std::printf("  %s: %s free (was %s)\n", TerminalSafe(d.Drive).c_str(), FormatBytes(d.FreeAfter).c_str(),
                  FormatBytes(d.FreeBefore).c_str());
    printIssues("Gone from the trash", f.Gone);
    printIssues("Failed", f.Failed);
    const std::string id = TerminalSafe(f.SessionID);
    std::printf("Session log: %s (tidyhawk-cli log %s)\n", id.c_str(), id.c_str());
  }
  if (!f.LogError.empty()) PrintError(f.LogError);
  // As in Restore, gone items are reported but leave the status at kExitOk; a failed item or a log
  // error changes it, even if the rest was freed.
  return f.Failed.empty() && f.LogError.empty() ? kExitOk : kExitCleanErrors;
}

}  // namespace tidyhawk::app::cli
