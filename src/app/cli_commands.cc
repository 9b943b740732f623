#include "app/cli_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/cli_terminal.h"
#include "app/format.h"
#include "base/build.h"
#include "cleaner/history.h"
#include "cleaner/logger.h"
#include "platform/pathlex.h"
#include "match/exclusions.h"
#include "schedule/schedule.h"
#include "services/cleaner_service.h"
#include "services/config_service.h"
#include "services/schedule_service.h"
#include "services/scheduled_clean_service.h"

namespace tidyhawk::app::cli {

std::atomic<bool> g_busy{false};
std::string g_program = "tidyhawk-cli";
bool g_colorOut = false, g_colorErr = false;

void PrintError(std::string_view message) {
  const std::string safe = TerminalSafe(message);
  std::fprintf(stderr, "%s: %s %s\n", g_program.c_str(), Err("error:", Paint::kError).c_str(), safe.c_str());
}

void PrintWarning(std::string_view message) {
  const std::string safe = TerminalSafe(message);
  std::fprintf(stderr, "%s: %s %s\n", g_program.c_str(), Err("warning:", Paint::kWarning).c_str(), safe.c_str());
}

std::string Out(std::string_view text, Paint paint) { return Painted(text, paint, g_colorOut); }
std::string Err(std::string_view text, Paint paint) { return Painted(text, paint, g_colorErr); }

namespace {

// "2025-03-14T09:30:15+02:00" -> "2025-03-14 09:30:15".
std::string readableTime(std::string t) {
  if (t.size() >= 19 && t[10] == 'T') {
    t[10] = ' ';
    t.resize(19);
  }
  return t;
}

namespace fs = std::filesystem;

// Messages often carry names from the disk: shown escaped, never interpreted.

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
void cutAt(std::string& s, size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  s.resize(n);
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Marks a scan or clean as running for the interrupt handler.
struct BusyScope {
  BusyScope() { g_busy = true; }
  ~BusyScope() { g_busy = false; }
};

std::string joinIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

}  // namespace

// --- progress ------------------------------------------------------------------

TerminalContext::TerminalContext(ProgressStyle style) : style_(style), root_(Context::Background()) {}

std::string TerminalContext::BuildType() const { return std::string(BuildTypeName()); }

void TerminalContext::Emit(std::string_view name, const Json& data) {
  if (style_ == ProgressStyle::kNone || !data.is_object()) return;
  std::string text;
  double percent = data.value("percent", 0.0);
  if (name == "scan:progress") {
    const int64_t rules = data.value("rulesTotal", int64_t{0});
    text = fmt::format("scanning: {}/{} {}, {}, {}", data.value("rulesDone", 0), rules, rules == 1 ? "rule" : "rules",
                       Count(data.value("filesFound", int64_t{0}), "file", "files"),
                       FormatBytes(data.value("bytesFound", int64_t{0})));
  } else if (name == "clean:progress") {
    text = fmt::format("cleaning: {} of {}, {}", GroupDigits(data.value("filesDone", int64_t{0})),
                       Count(data.value("filesTotal", int64_t{0}), "file", "files"),
                       FormatBytes(data.value("bytesCleaned", int64_t{0})));
    std::string path = data.value("currentPath", "");
    if (!path.empty()) text += "  " + TerminalSafe(path);
  } else {
    return;
  }
  show(percent, text);
}

void TerminalContext::show(double percent, const std::string& text) {
  std::lock_guard lock(mu_);
  percent = std::clamp(percent, 0.0, 100.0);
  if (style_ == ProgressStyle::kLines) {
    // A log file or a pipe gets a line a second at most, and the last one.
    const int64_t now = nowMs();
    if (percent < 100 && lastLineMs_ >= 0 && now - lastLineMs_ < 1000) return;
    if (text == lastLine_) return;
    lastLineMs_ = now;
    lastLine_ = text;
    std::fprintf(stderr, "%3.0f%% %s\n", percent, text.c_str());
    std::fflush(stderr);
    return;
  }
  constexpr int kWidth = 20;
  const int filled = static_cast<int>(percent / 100 * kWidth + 0.5);
  std::string line = fmt::format("[{}{}] {:3.0f}% {}", std::string(static_cast<size_t>(filled), '#'),
                                 std::string(static_cast<size_t>(kWidth - filled), '-'), percent, text);
  cutAt(line, 100);
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  dirty_ = true;
}

void TerminalContext::EndLine() {
  std::lock_guard lock(mu_);
  if (dirty_) std::fprintf(stderr, "\r\033[K");
  dirty_ = false;
}

// --- rules -----------------------------------------------------------------------

std::string RuleSuggestions(const App& app, const std::vector<std::string>& ids) {
  const auto offered = app.rulesService.RuleCategories();
  for (const auto& id : ids) {
    if (offered.contains(id)) continue;
    std::vector<std::string> known;
    for (const auto& [rule, category] : offered) known.push_back(rule);
    return DidYouMean(Suggest(id, known));
  }
  return "";
}

int Rules(App& app, bool json) {
  const auto settings = app.configService.Settings();
  if (!settings)
    PrintWarning("the configuration cannot be read, so no rule counts as disabled: " + settings.error().message());
  auto safe = [](const std::string& s) { return TerminalSafe(s); };
  const std::vector<std::string> off = settings ? settings->DisabledRules : std::vector<std::string>{};
  const std::set<std::string> disabled(off.begin(), off.end());
  const std::set<std::string> permanent = services::PermanentRules(app.registry);

  const auto categories = app.rulesService.GetCategories();
  if (json) {
    Json out = Json::array();
    for (const auto& c : categories) {
      Json entry = c;
      for (Json& r : entry["rules"]) {
        const std::string id = r["id"];
        r["disabled"] = disabled.contains(id);
        r["permanent"] = permanent.contains(id);
      }
      out.push_back(std::move(entry));
    }
    std::printf("%s\n", DumpJson(out, 2).c_str());
    return kExitOk;
  }
  if (categories.empty()) {
    std::printf("No rules are offered on this system.\n");
    return kExitOk;
  }
  // The system's own files each make a category entry of the same name:
  // one heading for a run of them.
  std::string heading;
  for (const auto& c : categories) {
    const std::string h = safe(c.AppName.empty() ? c.Name : c.Name + " (" + c.AppName + ")");
    if (h != heading) std::printf("%s\n", Out(h, Paint::kBold).c_str());
    heading = h;
    for (const auto& r : c.Rules) {
      std::string notes;
      if (permanent.contains(r.ID)) notes += "  " + Out("[deletes permanently]", Paint::kWarning);
      if (disabled.contains(r.ID)) notes += "  [disabled]";
      std::printf("  %-26s %-9s %s%s\n", safe(r.ID).c_str(), safe(r.Risk).c_str(), safe(r.Name).c_str(), notes.c_str());
    }
  }
  return kExitOk;
}

// --- scan and clean -----------------------------------------------------------------

namespace {

// Plain words for the scan's reason codes (scanner/result.h, trash/places.h).
std::string noTrashText(std::string_view reason, std::string_view where) {
  const std::string w = TerminalSafe(std::string(where));
  if (reason == "systemMount") return fmt::format("{} is a system file system without a trash", w);
  if (reason == "noTrashFolder") return fmt::format("{} has no trash folder you can use", w);
  if (reason == "noBin") return fmt::format("the drive {} has no Recycle Bin", w);
  if (reason == "network") return fmt::format("{} is a network share without a Recycle Bin", w);
  return fmt::format("{} ({})", w, TerminalSafe(std::string(reason)));
}

std::string keptText(std::string_view reason, std::string_view where) {
  const std::string w = TerminalSafe(std::string(where));
  if (reason == "notWritable") return fmt::format("not removable by you: the folder {} is not writable", w);
  if (reason == "sticky") return fmt::format("not removable by you: another user's files in the shared folder {}", w);
  if (reason == "readOnly") return fmt::format("not removable by you: {} is mounted read-only", w);
  if (reason == "otherMount")
    return fmt::format("left in place: {} is another mount inside the rule's folder, which the clean does not enter",
                       w);
  if (reason == "inTrash") return fmt::format("left in place: {} is a trash folder, they are in the trash already", w);
  return fmt::format("not removable by you: {} ({})", w, TerminalSafe(std::string(reason)));
}

void printFileFates(const std::vector<scanner::NoTrashGroup>& noTrash, const std::vector<scanner::KeptGroup>& kept,
                    FILE* out, std::string_view indent, std::string_view noTrashNote) {
  auto count = [](int64_t files, int64_t bytes) { return fmt::format("{}, {}", Count(files, "file", "files"), FormatBytes(bytes)); };
  for (const auto& g : noTrash)
    std::fprintf(out, "%.*s%s cannot go to the trash: %s%.*s\n", static_cast<int>(indent.size()), indent.data(),
                 count(g.FileCount, g.TotalSize).c_str(), noTrashText(g.Reason, g.Where).c_str(),
                 static_cast<int>(noTrashNote.size()), noTrashNote.data());
  for (const auto& g : kept)
    std::fprintf(out, "%.*s%s kept, %s\n", static_cast<int>(indent.size()), indent.data(),
                 count(g.FileCount, g.TotalSize).c_str(), keptText(g.Reason, g.Where).c_str());
}


void printScanTable(const scanner::ScanResult& r) {
  for (const auto& [category, rules] : r.Categories) {
    int64_t files = 0, bytes = 0;
    for (const auto& s : rules)
      if (!s.Guard) files += s.FileCount, bytes += s.TotalSize;
    std::printf("%s  (%s, %s)\n", Out(TerminalSafe(category), Paint::kBold).c_str(), Count(files, "file", "files").c_str(),
                FormatBytes(bytes).c_str());
    for (const auto& s : rules) {
      std::printf("  %-28s %-9s %12s %-5s %12s\n", TerminalSafe(s.RuleID).c_str(), TerminalSafe(s.Risk).c_str(),
                  GroupDigits(s.FileCount).c_str(), s.FileCount == 1 ? "file" : "files", FormatBytes(s.TotalSize).c_str());
      if (s.Guard) std::printf("    %s\n", TerminalSafe(s.Guard->Message).c_str());
      printFileFates(s.NoTrash, s.Kept, stdout, "    ", "");
    }
  }
  std::printf("%s %s, %s%s (%.1f s)\n", Out("Total:", Paint::kBold).c_str(), Count(r.TotalFiles, "file", "files").c_str(),
              FormatBytes(r.TotalSize).c_str(), r.Cancelled ? ", cancelled" : "", r.Duration);
}

}  // namespace

namespace {

// Says why the settings file cannot be used (services::ScannerService::
// SettingsForScan): the command stopped, or goes on with the defaults.
void sayUnread(const App& app, std::string_view command, const Error& e, bool stopped) {
  if (stopped)
    PrintError(fmt::format("could not read the configuration {}: {} (nothing {}; fix or remove the file, or pass "
                           "--default-settings to {} with the default settings)",
                           app.configStore.path(), e.message(), command == "scan" ? "scanned" : "removed", command));
  else
    PrintWarning(fmt::format("could not read the configuration {}: {} (using the default settings)",
                           app.configStore.path(), e.message()));
}

// A step of the scan or clean command hands its output to the next step, or
// ends the command: then its messages are printed and the error is the exit
// status.
template <class T>
using Step = std::expected<T, int>;

// Runs one scan with the interrupt handler told, and ends the progress line.
// A scan that cannot run is reported here.
// ruleIds: only what a clean of those rules needs; empty: every rule.
Step<scanner::ScanResult> runScan(App& app, TerminalContext& ctx, bool defaultSettings,
                                  const std::vector<std::string>& ruleIds = {}) {
  Result<scanner::ScanResult> r;
  {
    BusyScope busy;
    r = app.scannerService.StartScan(defaultSettings, ruleIds);
  }
  ctx.EndLine();
  if (!r) {
    PrintError(r.error().message());
    return std::unexpected(kExitRefused);
  }
  return std::move(*r);
}

}  // namespace

int Scan(App& app, TerminalContext& ctx, bool json, bool defaultSettings) {
  // A rule the user switched off must not be scanned: settings that cannot
  // be used stop the command unless --default-settings was given.
  const auto settings = app.scannerService.SettingsForScan(defaultSettings);
  if (!settings) {
    sayUnread(app, "scan", settings.error(), true);
    return kExitRefused;
  }
  if (settings->Unread) sayUnread(app, "scan", *settings->Unread, false);
  const auto r = runScan(app, ctx, defaultSettings);
  if (!r) return r.error();
  if (json)
    std::printf("%s\n", DumpJson(Json(*r), 2).c_str());
  else
    printScanTable(*r);
  return r->Cancelled ? kExitInterrupted : kExitOk;
}

// --- the clean command's steps: validate, scan, preview, confirm, clean, report ---

namespace {

// What the clean command was asked to do.
struct CleanRequest {
  const std::vector<std::string>& ids;  // the rules to clean, as given
  bool json = false;                    // the report as JSON on stdout; everything else on stderr
  bool yes = false;                     // no confirmation asked
  bool defaultSettings = false;         // an unreadable settings file falls back to the defaults
  bool deleteForGood = false;           // files the trash cannot take are deleted for good too
};

// The rule ids, the settings and the ids against the rules the settings
// switch off, checked before the scan (services::ScannerService::CheckClean),
// so a typo costs nothing. Yields the settings the rest of the command goes by.
Step<config::UserConfig> validateClean(const App& app, const CleanRequest& req) {
  auto checked = app.scannerService.CheckClean(req.ids, req.defaultSettings);
  if (!checked) {
    const Error& e = checked.error();
    if (e.kind() == ErrorKind::kInvalid) {
      PrintError(e.message() + RuleSuggestions(app, req.ids) + " (see " + g_program + " rules)");
      return std::unexpected(kExitUsage);
    }
    if (e.kind() == ErrorKind::kBadSettings)
      sayUnread(app, "clean", e, true);
    else if (e.kind() == ErrorKind::kPermission)
      PrintError(e.message());  // the machine policy forbids it, naming its file
    else
      PrintError(e.message() + " (see " + g_program + " config get disabled_rules)");
    return std::unexpected(kExitRefused);
  }
  if (checked->Unread) sayUnread(app, "clean", *checked->Unread, false);
  return std::move(checked->Settings);
}

// The scan the clean removes from. An interrupt during it removes nothing.
Step<scanner::ScanResult> scanForClean(App& app, TerminalContext& ctx, const CleanRequest& req) {
  auto scan = runScan(app, ctx, req.defaultSettings, req.ids);
  if (!scan) return scan;
  if (scan->Cancelled || ctx.Cancelled()) {
    std::fprintf(stderr, "Interrupted during the scan; nothing removed.\n");
    return std::unexpected(kExitInterrupted);
  }
  return scan;
}

// The preview as text on out: a line per rule, then the totals or that there
// is nothing to remove.
void printPreview(const services::CleanPreview& p, FILE* out) {
  auto paint = [out](std::string_view text, Paint how) { return out == stdout ? Out(text, how) : Err(text, how); };
  for (const auto& r : p.Rules) {
    if (!r.Guard.empty()) {
      std::fprintf(out, "  %-28s %12s files %12s  %s\n", TerminalSafe(r.RuleID).c_str(), GroupDigits(0).c_str(),
                   FormatBytes(0).c_str(), "not removed");
      std::fprintf(out, "    %s\n", TerminalSafe(r.Guard).c_str());
      continue;
    }
    std::fprintf(out, "  %-28s %12s %-5s %12s  %s\n", TerminalSafe(r.RuleID).c_str(),
                 GroupDigits(r.Removed.Files).c_str(), r.Removed.Files == 1 ? "file" : "files",
                 FormatBytes(r.Removed.Bytes).c_str(),
                 r.Permanent ? paint("deleted for good", Paint::kWarning).c_str() : "to the trash");
    if (r.Found)
      printFileFates(r.NoTrash, r.Kept, out, "    ",
                     r.NoTrashForGood ? " (deleted for good: --delete-for-good)"
                                      : " (left in place; --delete-for-good deletes them for good)");
  }
  if (p.Removed.Files == 0) {
    std::fprintf(out, "Nothing to remove.\n");
    return;
  }
  std::fprintf(out, "Would remove %s, %s.\n", Count(p.Removed.Files, "file", "files").c_str(),
               FormatBytes(p.Removed.Bytes).c_str());
  if (p.ForGood.Files > 0) {
    const std::string line =
        fmt::format("Of these, {}, {}, {} deleted for good: they cannot be restored.",
                    Count(p.ForGood.Files, "file", "files"), FormatBytes(p.ForGood.Bytes), p.ForGood.Files == 1 ? "is" : "are");
    std::fprintf(out, "%s\n", paint(line, Paint::kWarning).c_str());
  }
}

// Asks on the terminal unless --yes or the configuration's skip_confirm (which
// stands in for --yes, as it stands in for the desktop program's confirmation
// dialog) says not to. Off a terminal, no answer counts as no.
Step<void> confirmClean(const CleanRequest& req, const config::UserConfig& settings,
                        const services::CleanPreview& preview) {
  if (req.yes || settings.SkipConfirm) return {};
  if (!IsTerminal(STDIN_FILENO)) {
    PrintError("not confirmed (use --yes when not on a terminal)");
    return std::unexpected(kExitRefused);
  }
  auto ask = [](const std::string& question, Paint paint = Paint::kBold) {
    std::fprintf(stderr, "%s [y/N] ", Err(question, paint).c_str());
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
  };
  // Deleting for good is acknowledged on its own, after the clean as a whole.
  if (!ask("Proceed?") ||
      (preview.ForGood.Files > 0 &&
       !ask(preview.NoTrashForGood.Files > 0
                ? fmt::format("Delete {} ({}) for good, {} of them ({}) because {} cannot go to the trash? "
                              "They cannot be restored.",
                              Count(preview.ForGood.Files, "file", "files"), FormatBytes(preview.ForGood.Bytes),
                              GroupDigits(preview.NoTrashForGood.Files), FormatBytes(preview.NoTrashForGood.Bytes),
                              preview.NoTrashForGood.Files == 1 ? "it" : "they")
                : fmt::format("Delete {} ({}) for good? {} cannot be restored.",
                              Count(preview.ForGood.Files, "file", "files"), FormatBytes(preview.ForGood.Bytes),
                              preview.ForGood.Files == 1 ? "It" : "They"),
            Paint::kWarning))) {
    std::fprintf(stderr, "Nothing removed.\n");
    return std::unexpected(kExitRefused);
  }
  return {};
}

// Sends the clean what the preview offers, with the interrupt handler told.
// A clean that cannot run is reported here.
Step<cleaner::CleanResult> runClean(App& app, TerminalContext& ctx, const services::CleanPreview& preview) {
  Result<cleaner::CleanResult> r;
  {
    BusyScope busy;
    services::CleanOptions options;
    options.DeleteForGood = preview.DeleteForGood;
    r = app.cleanerService->StartClean(preview.Offered, options);
  }
  ctx.EndLine();
  if (!r) {
    PrintError(r.error().message());
    return std::unexpected(kExitRefused);
  }
  return std::move(*r);
}

// The preview of the held scan, or the reason printed and the exit status.
Step<services::CleanPreview> previewClean(App& app, const std::vector<std::string>& ids, bool deleteForGood) {
  auto p = app.cleanerService->PreviewClean({ids, deleteForGood ? ids : std::vector<std::string>{}});
  if (!p) {
    PrintError(p.error().message());
    return std::unexpected(kExitRefused);
  }
  return std::move(*p);
}

void printCleanJson(const cleaner::CleanResult& r) { std::printf("%s\n", DumpJson(Json(r), 2).c_str()); }

// The totals, the sampled errors and where the session log is.
// Paths printed per cause; the session log holds the rest.
constexpr size_t kFailurePathsShown = 10;

std::string filesAndBytes(int64_t files, int64_t bytes) {
  return fmt::format("{}, {}", Count(files, "file", "files"), FormatBytes(bytes));
}

// The outcome in words: a headline that never claims success when files
// stayed, what went to the trash and what was deleted for good (only that
// frees room now), and every cause of failure with its first paths.
void printCleanText(const cleaner::CleanResult& r) {
  const int64_t trashedFiles = r.FilesRemoved - r.FilesDeleted;
  const int64_t trashedBytes = r.BytesFreed - r.BytesReclaimed;
  std::string head;
  if (r.Cancelled)
    head = "Clean cancelled";
  else if (r.Errors > 0)
    head = fmt::format("Clean finished with errors: {} of {} could not be removed", GroupDigits(r.Errors),
                       Count(r.FilesRemoved + r.Errors, "file", "files"));
  else
    head = "Clean finished";
  std::printf("%s (%.1f s)\n", Out(head, r.Errors > 0 ? Paint::kError : Paint::kBold).c_str(), r.Duration);
  if (trashedFiles > 0 || r.FilesDeleted == 0)
    std::printf("  moved to the trash: %s\n", filesAndBytes(trashedFiles, trashedBytes).c_str());
  if (r.FilesDeleted > 0)
    std::printf("  %s %s freed\n", Out("deleted for good:", Paint::kWarning).c_str(),
                filesAndBytes(r.FilesDeleted, r.BytesReclaimed).c_str());
  if (r.Skipped > 0)
    std::printf("  left alone: %s %s (gone or changed on the disk since the scan; why is in the session log)\n",
                GroupDigits(r.Skipped).c_str(), r.Skipped == 1 ? "file" : "files");
  if (r.Errors > 0) std::printf("  not removed: %s %s\n", GroupDigits(r.Errors).c_str(), r.Errors == 1 ? "file" : "files");
  for (const auto& f : r.Failures) {
    std::printf("  %s (%s %s):\n", TerminalSafe(f.Reason).c_str(), GroupDigits(f.Files).c_str(),
                f.Files == 1 ? "file" : "files");
    for (size_t i = 0; i < std::min(f.Paths.size(), kFailurePathsShown); i++)
      std::printf("    %s\n", TerminalSafe(f.Paths[i]).c_str());
    if (f.Paths.size() > kFailurePathsShown)
      std::printf("    ... and %zu more\n", f.Paths.size() - kFailurePathsShown);
  }
  if (r.Failures.empty()) {
    // Results of an engine that groups nothing: the samples.
    for (const auto& e : r.ErrorSamples) std::printf("  %s\n", TerminalSafe(e).c_str());
  }
  if (r.Errors > 0) std::printf("  (every path that failed is in the session log)\n");
  if (!r.SessionID.empty()) {
    const std::string id = TerminalSafe(r.SessionID);
    std::printf("Session log: %s (tidyhawk-cli log %s)\n", id.c_str(), id.c_str());
  }
}

// Prints the clean's outcome and yields the command's exit status. last:
// the service's record of it (LastClean), which adds when its trashed items
// are freed.
int reportClean(const cleaner::CleanResult& r, const Json& last, bool json) {
  const bool same = last.is_object() && last.value("sessionId", std::string()) == r.SessionID;
  if (json) {
    std::printf("%s\n", DumpJson(same ? last : Json(r), 2).c_str());
  } else {
    printCleanText(r);
    if (same && last.contains("freedBy"))
      std::printf("What went to the trash was freed right after the clean (session %s).\n",
                  TerminalSafe(last.value("freedBy", std::string())).c_str());
    else if (same && last.contains("trashUntil"))
      std::printf("What went to the trash stays there until %s, then it is freed (tidyhawk-cli free %s frees it now).\n",
                  readableTime(last.value("trashUntil", std::string())).c_str(), TerminalSafe(r.SessionID).c_str());
  }
  if (!r.LogError.empty()) {
    // The files are gone but the record of them is not whole: never a
    // quiet success.
    PrintError("the clean log is incomplete: " + r.LogError);
  }
  if (r.Cancelled) return kExitInterrupted;
  return r.Errors > 0 || !r.LogError.empty() ? kExitCleanErrors : kExitOk;
}

}  // namespace

int Clean(App& app, TerminalContext& ctx, const std::vector<std::string>& ids, bool json, bool yes,
          bool defaultSettings, bool deleteForGood, bool previewOnly) {
  const CleanRequest req{ids, json, yes, defaultSettings, deleteForGood};
  const auto settings = validateClean(app, req);
  if (!settings) return settings.error();
  const auto scan = scanForClean(app, ctx, req);
  if (!scan) return scan.error();

  const auto preview = previewClean(app, ids, deleteForGood);
  if (!preview) return preview.error();
  if (previewOnly) {
    // What the page's preview of the same rules answers.
    if (json)
      std::printf("%s\n", DumpJson(Json(*preview), 2).c_str());
    else
      printPreview(*preview, stdout);
    return kExitOk;
  }
  printPreview(*preview, json ? stderr : stdout);
  if (preview->Removed.Files == 0) {
    if (json) printCleanJson(cleaner::CleanResult{});
    if (!preview->Guarded.empty()) {
      // Nothing asked for could be cleaned because its program runs.
      for (const auto& m : preview->Guarded) PrintError("nothing removed: " + m);
      return kExitCleanErrors;
    }
    return kExitOk;
  }
  if (auto confirmed = confirmClean(req, *settings, *preview); !confirmed) return confirmed.error();

  // Rules held back because their program runs are not sent (the preview's Offered).
  const auto result = runClean(app, ctx, *preview);
  if (!result) return result.error();
  return reportClean(*result, app.cleanerService->LastClean(), json);
}

int ScheduledClean(App& app, TerminalContext& ctx, bool json, bool ifLowSpace) {
  services::ScheduledCleanEvents events;
  events.Planned = [](const services::ScheduledCleanResult& plan) {
    for (const auto& s : plan.Skipped) PrintWarning("left out of the scheduled clean: " + s);
    for (const auto& d : plan.LowDrives)
      std::fprintf(stderr, "%s: %lld%% free, below %lld%%\n", TerminalSafe(d.Path).c_str(),
                   static_cast<long long>(d.FreePercent()), static_cast<long long>(plan.ThresholdPercent));
  };
  events.Interrupted = [&ctx] {
    ctx.EndLine();
    return ctx.Cancelled();
  };
  events.Previewed = [](const services::CleanPreview& p) { printPreview(p, stderr); };
  std::optional<int> status;
  events.Cleaned = [&](const services::ScheduledCleanResult& r) {
    ctx.EndLine();
    status = reportClean(*r.Clean, r.LastClean, json);
  };
  Result<services::ScheduledCleanResult> r;
  {
    BusyScope busy;
    r = app.scheduledCleanService.Run({ifLowSpace}, events);
  }
  ctx.EndLine();
  if (!r) {
    const Error& e = r.error();
    if (e.kind() == ErrorKind::kBadSettings) {
      PrintError("could not read the configuration " + app.configStore.path() + ": " + e.message() +
                 " (the scheduled clean did not run)");
      return kExitRefused;
    }
    if (e.kind() == ErrorKind::kCancelled) {
      std::fprintf(stderr, "Interrupted during the scan; nothing removed.\n");
      return kExitInterrupted;
    }
    PrintError(e.message());
    return kExitRefused;
  }
  using services::ScheduledOutcome;
  const auto& run = *r;
  if (run.Outcome == ScheduledOutcome::kNothingScheduled) {
    std::fprintf(stderr, "Nothing is scheduled (see tidyhawk-cli schedule status); nothing removed.\n");
    return kExitOk;
  }
  if (run.Outcome != ScheduledOutcome::kNoRules && run.Outcome != ScheduledOutcome::kNoThreshold &&
      run.Outcome != ScheduledOutcome::kEnoughSpace && run.Outcome != ScheduledOutcome::kNothingToRemove) {
    // Cleaned: reported as soon as it ended (events.Cleaned).
    if (run.NoticeError) PrintError(run.NoticeError->message());
    return status.value_or(kExitOk);
  }
  // The plan was not reported when the run stopped before the scan.
  if (run.Outcome != ScheduledOutcome::kNothingToRemove)
    for (const auto& s : run.Skipped) PrintWarning("left out of the scheduled clean: " + s);
  if (run.Outcome == ScheduledOutcome::kNoRules)
    std::fprintf(stderr, "No rule to clean; nothing removed.\n");
  else if (run.Outcome == ScheduledOutcome::kNoThreshold)
    std::fprintf(stderr, "No low-space threshold is set; nothing removed.\n");
  else if (run.Outcome == ScheduledOutcome::kEnoughSpace)
    std::fprintf(stderr, "Every drive the rules look at has %lld%% free or more; nothing removed.\n",
                 static_cast<long long>(run.ThresholdPercent));
  if (json) printCleanJson(cleaner::CleanResult{});
  return kExitOk;
}

// --- session logs ------------------------------------------------------------------

namespace {

// One well-formed entry as a line of text, names escaped.
std::string readableLine(const Json& j) {
  const std::string action = j["action"].get<std::string>();
  std::vector<std::string> parts;
  if (j.contains("path")) parts.push_back(j["path"].get<std::string>());
  const int64_t files = j.value("files", int64_t{0});
  const int64_t size = j.value("size", int64_t{0});
  if (action == "skipped")
    parts.push_back(fmt::format("{} left alone", Count(files, "file", "files")));
  else if (files != 0 || action == "trashed" || action == "deleted" || action.starts_with("session_"))
    parts.push_back(fmt::format("{}, {}", Count(files, "file", "files"), FormatBytes(size)));
  if (j.contains("error")) parts.push_back(j["error"].get<std::string>());
  std::string out = fmt::format("{}  {:<17}", readableTime(j.value("timestamp", "")), action);
  for (const auto& p : parts) out += "  " + p;
  return TerminalSafe(out);
}

// The sessions as a table: one row per session, newest first.
void printHistory(const std::vector<cleaner::SessionSummary>& history) {
  const std::string header = fmt::format("{:<19}  {:<19}  {:>5}  {:>10}  {:>10}  {:>6}  {:<9}  {:<6}  {}", "SESSION",
                                         "STARTED", "KIND", "FILES", "SIZE", "ERRORS", "CANCELLED", "UNDONE", "RULES");
  std::printf("%s\n", Out(header, Paint::kBold).c_str());
  for (const auto& s : history) {
    std::string what;
    if (!s.ReadError.empty()) {
      what = "unreadable: " + s.ReadError;
    } else if (s.Kind == cleaner::SessionKind::kUndo) {
      what = "undo of " + s.UndoOf;
    } else if (s.Kind == cleaner::SessionKind::kFree) {
      what = "freed the trashed items of " + s.FreeOf;
    } else {
      for (const auto& r : s.Rules) what += (what.empty() ? "" : ", ") + r;
      if (s.Deleted > 0) what += fmt::format(" ({} deleted for good)", GroupDigits(s.Deleted));
      if (!s.FreedBy.empty())
        what += fmt::format(" (freed from the trash {})", readableTime(s.FreedAt));
      else if (!s.TrashUntil.empty())
        what += fmt::format(" (in the trash until {})", readableTime(s.TrashUntil));
    }
    const char* kind = s.Kind == cleaner::SessionKind::kUndo   ? "undo"
                       : s.Kind == cleaner::SessionKind::kFree ? "free"
                                                               : "clean";
    const std::string row = fmt::format(
        "{:<19}  {:<19}  {:>5}  {:>10}  {:>10}  {:>6}  {:<9}  {:<6}  {}", s.SessionID, readableTime(s.StartedAt),
        kind, GroupDigits(s.Files), FormatBytes(s.Bytes),
        GroupDigits(s.Errors), s.Cancelled ? "yes" : s.Ended ? "no" : "unended", s.Undone ? "yes" : "no", what);
    std::printf("%s\n", TerminalSafe(row).c_str());
  }
}

}  // namespace

int Sessions(App& app, bool json, bool details) {
  if (const auto dir = app.cleanerService->LogFolder(); !dir) {
    PrintError(dir.error().message());
    return kExitRefused;
  }
  if (details) {
    auto history = app.cleanerService->History();
    if (!history) {
      PrintError("could not list the session logs: " + history.error().message());
      return kExitRefused;
    }
    if (json) {
      std::printf("%s\n", DumpJson(Json(*history), 2).c_str());
      return kExitOk;
    }
    if (history->empty())
      std::fprintf(stderr, "No clean sessions are logged.\n");
    else
      printHistory(*history);
    return kExitOk;
  }
  auto listed = app.cleanerService->ListSessions();
  if (!listed) {
    PrintError("could not list the session logs: " + listed.error().message());
    return kExitRefused;
  }
  const auto& ids = *listed;
  if (json) {
    std::printf("%s\n", DumpJson(Json(ids), 2).c_str());
    return kExitOk;
  }
  if (ids.empty()) std::fprintf(stderr, "No clean sessions are logged.\n");
  for (const auto& id : ids) std::printf("%s\n", TerminalSafe(id).c_str());
  return kExitOk;
}

int SessionLogFailed(const services::CleanerService& cleaner, const Error& e, const std::string& session) {
  if (e.kind() == ErrorKind::kInvalid) {
    PrintError(e.message() + " (see " + g_program + " sessions)");
    return kExitUsage;
  }
  if (e.IsNotFound()) {
    PrintError("no such session: " + session + " (see " + g_program + " sessions)");
    return kExitUsage;
  }
  if (const auto dir = cleaner.LogFolder(); !dir) {
    PrintError(dir.error().message());
    return kExitRefused;
  }
  PrintError("could not read the session log: " + e.message());
  return kExitRefused;
}

int Log(const services::CleanerService& cleaner, const std::string& session, bool json) {
  // Line by line as the file is read (from the open log folder, a link
  // refused): a log of any size is printed in the memory of one line. With
  // --json, the array DumpJson(entries, 2) would print, an entry at a time.
  int damaged = 0;
  bool printed = false;
  std::string text;
  auto read = cleaner.ForEachSessionLogLine(session, [&](cleaner::LogLine& line) {
    if (line.Damaged) {
      damaged++;
      if (!json) std::printf("line %d: damaged entry\n", line.Number);
    } else if (!cleaner::ShownEntry(line.Entry)) {
      return true;
    } else if (json) {
      // An entry one level into the array: each of its lines indented by two.
      text = printed ? ",\n  " : "[\n  ";
      for (char c : DumpJson(line.Entry, 2)) {
        text.push_back(c);
        if (c == '\n') text += "  ";
      }
      std::fwrite(text.data(), 1, text.size(), stdout);
      printed = true;
    } else {
      std::printf("%s\n", readableLine(line.Entry).c_str());
    }
    return true;
  });
  if (!read) {
    if (json && printed) std::printf("\n");
    std::fflush(stdout);
    return SessionLogFailed(cleaner, read.error(), session);
  }
  if (json) std::printf(printed ? "\n]\n" : "[]\n");
  if (damaged > 0 && json)
    PrintWarning(fmt::format("{} of the log left out", Count(damaged, "damaged line", "damaged lines")));
  return kExitOk;
}

// --- configuration -------------------------------------------------------------------

namespace {

// The value as text, the way config set takes it.
std::string valueText(const Json& v) {
  if (v.is_object()) {
    std::string out;
    for (const auto& [k, n] : v.items()) out += (out.empty() ? "" : ",") + k + "=" + n.dump();
    return out;
  }
  if (v.is_array()) {
    std::vector<std::string> ids;
    for (const auto& e : v) ids.push_back(e.get<std::string>());
    return joinIds(ids);
  }
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

int SettingsFailed(const config::Store& store, const Error& e, std::string_view note) {
  if (e.kind() == ErrorKind::kInvalid) {
    PrintError(e.message());
    return kExitUsage;
  }
  // Refused by the machine policy (the message names its file), or a file
  // this user may not write (the message says which).
  if (e.kind() == ErrorKind::kPermission) {
    PrintError(e.message());
    return kExitRefused;
  }
  if (e.kind() == ErrorKind::kBadSettings) {
    PrintError("could not read the configuration " + store.path() + ": " + e.message() + std::string(note));
    return kExitRefused;
  }
  PrintError("could not save the configuration: " + e.message());
  return kExitRefused;
}

std::optional<config::UserConfig> LoadConfigOrSay(const config::Store& store, std::string_view note) {
  auto cfg = services::ConfigService(store).Settings();
  if (cfg) return std::move(*cfg);
  SettingsFailed(store, cfg.error(), note);
  return std::nullopt;
}

int ConfigGet(const config::Store& store, const std::optional<std::string>& key, bool json, bool sources) {
  const services::ConfigService settings(store);
  if (key) {
    // The unknown key first, as before.
    if (const auto v = settings.GetSetting(*key); !v) return SettingsFailed(store, v.error());
  }
  const auto inForce = settings.InForce();
  if (!inForce) return SettingsFailed(store, inForce.error());
  auto sourceOf = [&](const std::string& k) {
    auto it = inForce->Sources.find(k);
    return it == inForce->Sources.end() ? std::string() : it->second;
  };
  // A value the policy sets is said on stderr, so stdout keeps its form.
  auto notePolicy = [&](const std::string& k) {
    const std::string from = sourceOf(k);
    if (!sources && !from.empty() && from != "default" && from != "settings")
      std::fprintf(stderr, "tidyhawk: %s is set by your administrator (%s)\n", k.c_str(), TerminalSafe(from).c_str());
  };
  if (key) {
    const Json& v = inForce->Values[*key];
    notePolicy(*key);
    if (json && sources)
      std::printf("%s\n", DumpJson(Json{{"value", v}, {"source", sourceOf(*key)}}).c_str());
    else if (json)
      std::printf("%s\n", DumpJson(v).c_str());
    else if (sources)
      std::printf("%s  (%s)\n", TerminalSafe(valueText(v)).c_str(), TerminalSafe(sourceOf(*key)).c_str());
    else
      std::printf("%s\n", TerminalSafe(valueText(v)).c_str());
    return kExitOk;
  }
  Json all = config::ToJson(inForce->Config);
  for (const auto& k : services::SettingKeys()) notePolicy(k);
  if (json) {
    if (sources) all["sources"] = inForce->Sources;
    std::printf("%s\n", DumpJson(all, 2).c_str());
    return kExitOk;
  }
  for (const auto& [k, v] : all.items()) {
    const std::string from = sources ? sourceOf(k) : std::string();
    std::printf("%s = %s%s\n", k.c_str(), TerminalSafe(valueText(v)).c_str(),
                from.empty() ? "" : TerminalSafe("  (" + from + ")").c_str());
  }
  return kExitOk;
}

int ConfigSet(App& app, const std::string& key, const std::string& value, bool json) {
  // The rule ids a setting may name come from the catalogue.
  (void)app.registry.Load();
  auto saved = app.configService.SetSetting({key, value});
  if (!saved) return SettingsFailed(app.configStore, saved.error(), " (nothing changed; fix or remove the file first)");
  if (json)
    std::printf("%s\n", DumpJson(config::ToJson(saved->Settings), 2).c_str());
  else
    std::printf("%s = %s\n", key.c_str(), TerminalSafe(valueText(services::SettingsJson(saved->Settings)[key])).c_str());
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
