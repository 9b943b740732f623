// Runs scans for the page, one at a time, and keeps the last one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/window_context.h"
#include "config/config.h"
#include "guard/guard.h"
#include "scanner/scanner.h"
#include "services/job_runner.h"
#include "services/guard_marks.h"
#include "services/rules_service.h"
#include "services/scan_store.h"

namespace tidyhawk::services {

// The settings a scan or a clean goes by, and, when the settings file could
// not be used and the defaults were taken in its place, why.
struct RunSettings {
  config::UserConfig Settings;
  std::optional<Error> Unread;
};

// Thread-safe. StartScan blocks for the whole scan; CancelScan may be called
// from any thread meanwhile.
class ScannerService {
 public:
  // guard says which applications run (services/guard_marks.h); by default
  // the built-in table over this user's programs.
  ScannerService(scanner::Engine& engine, const RulesService& rules, ScanStore& store,
                 const config::Store& config, Result<guard::Guard> guard = DefaultGuard());

  void OnStartup(WindowContext* ctx);

  // Runs one scan and stores it. Events: "scan:progress"..., then
  // "scan:complete" or "scan:error". Fails with "a scan is already running"
  // (no event), with the engine's error, or (with "scan:error") when the
  // settings file exists but cannot be used: a rule the user switched off
  // must not be scanned and then cleaned. defaultSettings lets such a scan go
  // on with the default settings instead. A rule of an application whose
  // program runs is marked in the result and not offered (MarkRunningApps).
  Result<scanner::ScanResult> StartScan(bool defaultSettings = false);
  // The settings a scan goes by, read as StartScan reads them: a settings
  // file that exists but cannot be used fails with kBadSettings (the read
  // error's message) unless defaultSettings; then the defaults, and why.
  Result<RunSettings> SettingsForScan(bool defaultSettings) const;
  // A clean of the given rules checked before anything is scanned: each id
  // must be offered now (kInvalid "unknown or not offered rule: ID"), the
  // settings readable (as SettingsForScan), and no id switched off in them
  // ("rule ID is disabled in the configuration"). The settings the clean
  // then goes by.
  Result<RunSettings> CheckClean(const std::vector<std::string>& ruleIds, bool defaultSettings) const;
  // Cancels the running scan, if any; the scan then completes as cancelled.
  void CancelScan();
  // The held scan's summary, as its "scan:complete" event carried it; null
  // when none is held (none made yet, or a clean has ended since).
  Json LastScan() const;
  // The held scan's summary as the exclusions the settings hold now leave
  // it: every rule's files that an exclusion added since the scan matches
  // (a glob, a folder and all below it) move from its counts, groups,
  // drives and samples to its "excluded" count, and an exclusion removed
  // since gives back what it kept. The held scan itself is not changed (a
  // clean reads the settings' exclusions afresh). Fails with "nothing has
  // been scanned yet", with kBadSettings when the settings cannot be read
  // and with the exclusions' error when one cannot be used.
  Result<scanner::ScanResult> Recount() const;
  // Opens folder in the system's file manager. Only a folder that holds a
  // file the held scan reported (or a rule folder it scanned) is opened;
  // any other path is refused with kInvalid, as is any path when no scan is
  // held. Fails with the system's words when no file manager opens it.
  Status OpenFolder(const std::string& folder) const;
  // The user's home folder as the page shortens paths under it to "~";
  // empty when it is not known.
  std::string HomeFolder() const;

 private:
  // One scan, once the runner let it start.
  Result<scanner::ScanResult> runScan(const Context::Ptr& ctx, bool defaultSettings);
  void emit(std::string_view name, const Json& data);

  scanner::Engine& engine_;
  const RulesService& rules_;
  ScanStore& store_;
  const config::Store& config_;
  const Result<guard::Guard> guard_;
  WindowContext* ctx_ = nullptr;  // set once at start-up
  JobRunner jobs_{"a scan is already running"};
};

}  // namespace tidyhawk::services
