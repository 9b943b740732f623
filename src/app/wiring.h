// The one place that builds the long-lived objects, runs the start-up hook and
// binds the services to the page. The desktop program, the browser shell and
// the command line all use it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/window_context.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "detector/detector.h"
#include "rules/registry.h"
#include "scanner/scanner.h"
#include "services/drive_service.h"
#include "services/cleaner_service.h"
#include "services/config_service.h"
#include "services/rules_service.h"
#include "services/schedule_service.h"
#include "services/scheduled_clean_service.h"
#include "services/scan_store.h"
#include "services/scanner_service.h"
#include "services/usage_service.h"
#include "updater/service.h"

namespace tidyhawk::app {

struct AppOptions {
  // Update server and trusted authorities for a staging or test server
  // (empty: the build setting and the system's authorities).
  std::string UpdateServer;
  std::string UpdateCa;
  // Which executable runs: the update replaces it only with its own file.
  updater::Program Program = updater::Program::kDesktop;
  // The arguments the program was started with, after its name; a restart
  // after an update passes them again.
  std::vector<std::string> Args;
};

// Every long-lived object, built once in this order. Not copyable.
struct App {
  explicit App(const AppOptions& options = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up hook: rules (loads the registry), scanner, cleaner (starts
  // pruning old logs), configuration, update service — in this order.
  void OnStartup(WindowContext* ctx);

  // Binds the page objects: services.RulesService, .ScannerService,
  // .CleanerService, .ConfigService, .ScheduleService, .UsageService,
  // .DriveService and
  // updater.Service.
  Status Bind(bridge::Bridge& bridge);

  config::Store configStore;
  services::ScanStore scanStore;
  rules::Registry registry;
  detector::AppDetector detector;
  services::RulesService rulesService;
  scanner::Engine engine;
  services::ScannerService scannerService;
  std::unique_ptr<services::CleanerService> cleanerService;
  services::ConfigService configService;
  services::ScheduleService scheduleService;
  services::ScheduledCleanService scheduledCleanService;
  services::DriveService driveService;
  updater::Service updateService;
  services::UsageService usageService;

 private:
  const bool explicitUpdateServer_;
  std::unique_ptr<WindowContext> updateContext_;
};

// The rule ids a machine policy may name: those of registry's rule files
// (any id while it holds none). registry must outlive the function.
std::function<bool(std::string_view)> KnownRuleIds(const rules::Registry& registry);

// "Tidyhawk failed to start: <error>" prefixed with the local date and time.
std::string StartFailureLine(const Error& err);

}  // namespace tidyhawk::app
