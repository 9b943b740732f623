// The commands of tidyhawk-cli. cli_main.cc parses the command line and calls
// one of these; each prints its own output and returns the exit status.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/format.h"
#include "app/wiring.h"
#include "base/window_context.h"
#include "config/config.h"

namespace tidyhawk::app::cli {

// Exit statuses, documented in --help and docs/tidyhawk-cli.md.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCleanErrors = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 3;
inline constexpr int kExitAlreadyDone = 4;
inline constexpr int kExitInterrupted = 130;

// How progress reaches stderr: a bar rewritten in place, a plain line now
// and then, or nothing. The command line takes the bar when stderr is a
// terminal and nothing otherwise (never progress into a file or a pipe).
enum class ProgressStyle { kBar, kLines, kNone };

// The command line's window context. Progress events become the chosen kind
// of output on stderr; every job's context derives from one root, so an
// interrupt cancels whatever runs.
class TerminalContext final : public WindowContext {
 public:
  explicit TerminalContext(ProgressStyle style);

  void Emit(std::string_view name, const Json& data) override;
  // Ends a progress bar so that the next output starts on a fresh line.
  void EndLine();
  Context::Ptr NewContext() override { return root_->Derive(); }
  std::string BuildType() const override;
  Status OpenURL(const std::string&) override { return Fail("the command line opens no addresses"); }
  void Quit() override {}

  // Cancels the running scan or clean (and every later one).
  void CancelAll() { root_->Cancel(); }
  bool Cancelled() const { return root_->Cancelled(); }

 private:
  void show(double percent, const std::string& text);

  const ProgressStyle style_;
  const Context::Ptr root_;
  std::mutex mu_;
  bool dirty_ = false;       // guarded by mu_: a bar is on the screen
  int64_t lastLineMs_ = -1;  // guarded by mu_: when the last plain line went out
  std::string lastLine_;     // guarded by mu_: its text
};

// Set while a scan or clean runs: an interrupt then cancels it rather than
// ending the process at once.
extern std::atomic<bool> g_busy;

// The program's name as it was started (the base name of argv[0], without
// ".exe"), which every message starts with; "tidyhawk-cli" until set.
extern std::string g_program;
// Whether what goes to stdout, and to stderr, is painted (app::ColorWanted
// for each); set once at start.
extern bool g_colorOut, g_colorErr;

// "<program>: error: <message>" on stderr, the message made safe for a
// terminal; "error" in red when stderr is painted.
void PrintError(std::string_view message);
// "<program>: warning: <message>", for what goes on nonetheless.
void PrintWarning(std::string_view message);
// The text painted when stdout is.
std::string Out(std::string_view text, Paint paint);
// The text painted when stderr is.
std::string Err(std::string_view text, Paint paint);

// Says why the settings could not be read, changed or saved (as a
// services::ConfigService call failed: kInvalid, kBadSettings, else the
// save); note follows the reason the file could not be read. The exit status.
int SettingsFailed(const config::Store& store, const Error& e, std::string_view note = {});

// The settings, or nullopt after saying why the file could not be read
// ("could not read the configuration PATH: WHY", then note when given).
std::optional<config::UserConfig> LoadConfigOrSay(const config::Store& store, std::string_view note = {});

// Says why a session named on the command line cannot be read (as
// CleanerService::ForEachSessionLogLine failed); the exit status.
int SessionLogFailed(const services::CleanerService& cleaner, const Error& e, const std::string& session);

// " (did you mean ...?)" with the offered rule ids nearest to the first of
// ids that is not offered now (services::RulesService::RuleCategories), or
// "" when each is offered or none is near.
std::string RuleSuggestions(const App& app, const std::vector<std::string>& ids);

int Rules(App& app, bool json);
// defaultSettings: a settings file that cannot be read is reported and the
// defaults are used (--default-settings); otherwise the command stops.
int Scan(App& app, TerminalContext& ctx, bool json, bool defaultSettings);
// deleteForGood: the files the trash cannot take are deleted for good too
// (--delete-for-good); otherwise they are left.
// previewOnly (--preview): the scan, then what the clean would do with
// each rule's files (services::CleanerService::PreviewClean), nothing removed.
int Clean(App& app, TerminalContext& ctx, const std::vector<std::string>& ids, bool json, bool yes,
          bool defaultSettings, bool deleteForGood = false, bool previewOnly = false);
// The unattended clean (clean --scheduled): the schedule's rules (or the
// default set) scanned and cleaned as clean --yes does, logged as a
// scheduled session; nothing is deleted for good beyond the rules that do so
// by nature. ifLowSpace: only when a drive the rules look at has less free
// space than the schedule's threshold; otherwise exit 0 having done nothing.
int ScheduledClean(App& app, TerminalContext& ctx, bool json, bool ifLowSpace);
// tidyhawk-cli schedule (cli_schedule.cc). Bad values are usage errors (2);
// entries or settings that cannot be written are refused (3).
int ScheduleEnable(App& app, const std::optional<std::string>& every, const std::optional<int64_t>& freeBelow,
                   const std::string& rules, bool json);
int ScheduleDisable(App& app, bool json);
int ScheduleStatus(App& app, bool json);

// The logged sessions, newest first: their ids, or with details a row each
// (cleaner::ReadHistory: time, rules, files, size, errors, cancelled, undone).
int Sessions(App& app, bool json, bool details);
int Log(const services::CleanerService& cleaner, const std::string& session, bool json);
// Undoes a logged clean (cli_restore.cc): exit 1 when an item was taken or
// failed (items gone from the trash are no error), 2 for an unknown session,
// 4 when the clean was undone already or the session is an undo.
int Restore(App& app, const std::string& session, bool json, bool yes);
// tidyhawk-cli free SESSION: removes what one clean moved to the trash from
// the trash, for good (services::CleanerService::FreeClean).
int Free(App& app, const std::string& session, bool json, bool yes);
int ConfigGet(const config::Store& store, const std::optional<std::string>& key, bool json, bool sources = false);
int ConfigSet(App& app, const std::string& key, const std::string& value, bool json);

// tidyhawk-cli exclude (cli_exclude.cc): adds or removes patterns through
// the configuration store (its validation included) and prints the list.
// A bad pattern, or removing one that is not there, is a usage error (2);
// a configuration that cannot be read or saved is refused (3).
int ExcludeAdd(const config::Store& store, const std::vector<std::string>& patterns, bool json);
int ExcludeRemove(const config::Store& store, const std::vector<std::string>& patterns, bool json);
int ExcludeList(const config::Store& store, bool json);

}  // namespace tidyhawk::app::cli
