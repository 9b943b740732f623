#include "app/wiring.h"

#include <ctime>

#include "base/build.h"
#include "bridge/args.h"
#include "platform/paths.h"
#include "rules/loader.h"

namespace tidyhawk::app {

namespace {

updater::UpdaterOptions updaterOptions(const AppOptions& o) {
  updater::UpdaterOptions u;
  if (!o.UpdateServer.empty()) u.BaseUrl = o.UpdateServer;
  if (!o.UpdateCa.empty()) u.CaFile = o.UpdateCa;
  u.Which = o.Program;
  u.RestartArgs = o.Args;
  return u;
}

// A staging or test update server given on the command line is meant to be
// contacted, so the update service sees a production build there; every
// other call goes to the shell's own context.
class ProductionContext final : public WindowContext {
 public:
  explicit ProductionContext(WindowContext* inner) : inner_(inner) {}
  void Emit(std::string_view name, const Json& data) override { inner_->Emit(name, data); }
  Context::Ptr NewContext() override { return inner_->NewContext(); }
  std::string BuildType() const override { return std::string(kProductionBuildType); }
  Status OpenURL(const std::string& url) override { return inner_->OpenURL(url); }
  void Quit() override { inner_->Quit(); }

 private:
  WindowContext* inner_;
};

}  // namespace

App::App(const AppOptions& options)
    : rulesService(registry, detector, configStore, platform::OSKey()),
      scannerService(engine, rulesService, scanStore, configStore),
      cleanerService(services::NewCleanerService(scanStore, configStore)),
      configService(configStore),
      scheduleService(configStore, rulesService, registry, services::LogDir()),
      scheduledCleanService(configStore, scheduleService, scannerService, *cleanerService),
      updateService(updaterOptions(options)),
      explicitUpdateServer_(!options.UpdateServer.empty()) {
  cleanerService->SetRuleRoots([this](std::string_view rule) { return rulesService.RuleRoots(rule); });
  cleanerService->SetPermanentRules([this] { return services::PermanentRules(registry); });
  configService.SetKnownRules([this] {
    std::vector<std::string> ids;
    for (const auto& f : registry.AllRuleFiles())
      for (const auto& r : f.Rules) ids.push_back(r.ID);
    return ids;
  });
}

void App::OnStartup(WindowContext* ctx) {
  rulesService.OnStartup(ctx);
  scannerService.OnStartup(ctx);
  cleanerService->OnStartup(ctx);
  configService.OnStartup(ctx);
  if (explicitUpdateServer_ && ctx) {
    updateContext_ = std::make_unique<ProductionContext>(ctx);
    ctx = updateContext_.get();
  }
  updateService.Startup(ctx);
}

Status App::Bind(bridge::Bridge& b) {
  using bridge::MakeHandler;
  auto& rs = rulesService;
  auto& ss = scannerService;
  auto& cs = *cleanerService;
  auto& cfg = configService;
  auto& up = updateService;
  auto& sch = scheduleService;
  struct Entry {
    const char* module;
    const char* type;
    const char* method;
    bridge::Handler handler;
  };
  // OnStartup/Startup take the window context, which only the shell holds:
  // the page cannot supply one, so they are not reachable from it.
  Entry entries[] = {
      {"services", "RulesService", "GetCategories",
       MakeHandler([&rs]() {
         Json out = Json::array();
         for (const auto& c : rs.GetCategories()) out.push_back(c);
         return out;
       })},
      {"services", "RulesService", "EnabledRules",
       MakeHandler([&rs]() {
         auto rules = rs.EnabledRules();
         if (!rules) return Json(nullptr);
         Json out = Json::array();
         for (const auto& r : *rules) out.push_back(rules::ToJson(r));
         return out;
       })},
      {"services", "RulesService", "RuleCategories",
       MakeHandler([&rs]() {
         Json out = Json::object();
         for (const auto& [id, cat] : rs.RuleCategories()) out[id] = cat;
         return out;
       })},
      {"services", "RulesService", "CatalogueRules", MakeHandler([&rs]() { return Json(rs.CatalogueRules()); })},
      {"services", "ScannerService", "StartScan", MakeHandler([&ss]() { return ss.StartScan(); })},
      {"services", "ScannerService", "CancelScan", MakeHandler([&ss]() { ss.CancelScan(); })},
      {"services", "ScannerService", "LastScan", MakeHandler([&ss]() { return ss.LastScan(); })},
      {"services", "ScannerService", "Recount", MakeHandler([&ss]() { return ss.Recount(); })},
      {"services", "ScannerService", "OpenFolder",
       MakeHandler([&ss](std::string folder) { return ss.OpenFolder(folder); })},
      {"services", "ScannerService", "HomeFolder", MakeHandler([&ss]() { return ss.HomeFolder(); })},
      {"services", "CleanerService", "StartClean",
       MakeHandler([&cs](std::vector<std::string> ids, std::optional<services::CleanOptions> options) {
         return cs.StartCleanForPage(ids, options.value_or(services::CleanOptions{}));
       })},
      // What a clean of those rules would do, rule by rule; the options as StartClean takes them.
      {"services", "CleanerService", "PreviewClean",
       MakeHandler([&cs](std::vector<std::string> ids, std::optional<services::CleanOptions> options) -> Result<Json> {
         auto p = cs.PreviewClean({ids, options.value_or(services::CleanOptions{}).DeleteForGood});
         if (!p) return Fail(p.error());
         return Json(*p);
       })},
      {"services", "CleanerService", "CancelClean", MakeHandler([&cs]() { cs.CancelClean(); })},
      {"services", "CleanerService", "LastClean", MakeHandler([&cs]() { return cs.LastClean(); })},
      {"services", "CleanerService", "OpenTrash", MakeHandler([&cs]() { return cs.OpenTrash(); })},
      {"services", "CleanerService", "UndoClean",
       MakeHandler([&cs](std::string sessionId) { return cs.UndoClean(sessionId); })},
      {"services", "CleanerService", "FreeClean",
       MakeHandler([&cs](std::string sessionId) { return cs.FreeClean(sessionId); })},
      {"services", "CleanerService", "Sessions",
       MakeHandler([&cs]() -> Result<Json> {
         auto s = cs.Sessions();
         if (!s) return Fail(s.error());
         return s->empty() ? Json(nullptr) : Json(*s);
       })},
      {"services", "CleanerService", "History",
       MakeHandler([&cs]() -> Result<Json> {
         auto h = cs.History();
         if (!h) return Fail(h.error());
         return Json(*h);
       })},
      // With an offset or a limit, one page of the log; without, all of it
      // as before.
      {"services", "CleanerService", "SessionLog",
       MakeHandler([&cs](std::string sessionId, std::optional<int64_t> offset,
                         std::optional<int64_t> limit) -> Result<Json> {
         if (!offset && !limit) return cs.SessionLog(sessionId);
         return cs.SessionLog(sessionId, offset.value_or(0),
                              limit.value_or(services::CleanerService::kMaxLogPage));
       })},
      {"services", "ConfigService", "GetConfig",
       MakeHandler([&cfg]() -> Result<Json> {
         auto c = cfg.GetConfig();
         if (!c) return Fail(c.error());
         return config::ToJson(*c);
       })},
      {"services", "ConfigService", "SaveConfig",
       MakeHandler([&cfg](Json j) -> Status {
         auto c = config::FromJson(j);
         if (!c) return Fail(c.error());
         return cfg.SaveConfig(*c);
       })},
      {"services", "ConfigService", "KeepPath",
       MakeHandler([&cfg](std::string path, bool wholeFolder) -> Result<Json> {
         auto c = cfg.KeepPath(path, wholeFolder);
         if (!c) return Fail(c.error());
         return config::ToJson(*c);
       })},
      {"services", "ScheduleService", "Status", MakeHandler([&sch]() { return sch.Status(); })},
      {"services", "ScheduleService", "Enable", MakeHandler([&sch](Json request) { return sch.Enable(request); })},
      {"services", "ScheduleService", "Disable", MakeHandler([&sch]() { return sch.Disable(); })},
      {"updater", "Service", "CheckForUpdates", MakeHandler([&up]() { return up.CheckForUpdates(); })},
      {"updater", "Service", "GetUpdateInfo", MakeHandler([&up]() { return Json(up.GetUpdateInfo()); })},
      {"updater", "Service", "ApplyUpdate", MakeHandler([&up]() { return up.ApplyUpdate(); })},
      {"updater", "Service", "RestartApp", MakeHandler([&up]() { return up.RestartApp(); })},
      {"updater", "Service", "OpenDownloadPage", MakeHandler([&up]() { up.OpenDownloadPage(); })},
      {"updater", "Service", "GetCurrentVersion", MakeHandler([&up]() { return up.GetCurrentVersion(); })},
  };
  for (auto& e : entries)
    if (auto st = b.Bind(e.module, e.type, e.method, std::move(e.handler)); !st) return st;
  return Ok();
}

std::string StartFailureLine(const Error& err) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return fmt::format("{} Tidyhawk failed to start: {}", stamp, err.message());
}

}  // namespace tidyhawk::app
