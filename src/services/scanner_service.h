// Runs scans for the page, one at a time, and keeps the last one.
#pragma once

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
  // Cancels the running scan, if any; the scan then completes as cancelled.
  void CancelScan();
  // The held scan's summary, as its "scan:complete" event carried it; null
  // when none is held (none made yet, or a clean has ended since).
  Json LastScan() const;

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
