// Runs scans for the page, one at a time, and keeps the last one.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/window_context.h"
#include "config/config.h"
#include "scanner/scanner.h"
#include "services/job_runner.h"
#include "services/rules_service.h"
#include "services/scan_store.h"

namespace tidyhawk::services {

// Thread-safe. StartScan blocks for the whole scan; CancelScan may be called
// from any thread meanwhile.
class ScannerService {
 public:
  ScannerService(scanner::Engine& engine, const RulesService& rules, ScanStore& store,
                 const config::Store& config);

  void OnStartup(WindowContext* ctx);

  // Runs one scan and stores it. Events: "scan:progress"..., then
  // "scan:complete" or "scan:error". Fails with "a scan is already running"
  // (no event), with the engine's error, or (with "scan:error") when the
  // settings file exists but cannot be used: a rule the user switched off
  // must not be scanned and then cleaned. defaultSettings lets such a scan go
  // on with the default settings instead.
  Result<scanner::ScanResult> StartScan(bool defaultSettings = false);
  // Cancels the running scan, if any; the scan then completes as cancelled.
  void CancelScan();

 private:
  // One scan, once the runner let it start.
  Result<scanner::ScanResult> runScan(const Context::Ptr& ctx, bool defaultSettings);
  void emit(std::string_view name, const Json& data);

  scanner::Engine& engine_;
  const RulesService& rules_;
  ScanStore& store_;
  const config::Store& config_;
  WindowContext* ctx_ = nullptr;  // set once at start-up
  JobRunner jobs_{"a scan is already running"};
};

}  // namespace tidyhawk::services
