/*
 * Builds the program's services, connects them to each other and exposes them to the page. The App
 * constructor passes the shared stores and the rule registry between the services, so member order
 * decides what can be used while building. The page reaches the services through the table in
 * Bind, whose handlers turn results into JSON or errors. The windowed and browser programs call
 * Bind before they run the shell, and the shell gets OnStartup as its hook for the window context.
 * The registry is loaded in that hook, so the lookups set up by the constructor read it only when
 * called.
 */
#include "app/wiring.h"

#include <ctime>

#include "base/build.h"
#include "bridge/args.h"
#include "platform/paths.h"
#include "rules/loader.h"

namespace tidyhawk::app {

namespace {

// Starts from the updater's own defaults and overwrites the server and the authorities file only
// when they are given. TurnedOff asks the store at each call instead of fixing the answer now, so
// the store must outlive the updater, which App's member order ensures.
updater::UpdaterOptions updaterOptions(const AppOptions& o, const config::Store& store) {
  updater::UpdaterOptions u;
  u.TurnedOff = [&store] { return services::SelfUpdateTurnedOff(store); };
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
  // inner is borrowed, not owned, and must outlive this object.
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

std::function<bool(std::string_view)> KnownRuleIds(const rules::Registry& registry) {
  // The registry is read at each call, not when the function is made, because App hands this out
  // before the rules are loaded.
  return [&registry](std::string_view id) {
    const auto files = registry.AllRuleFiles();
    if (files.empty()) return true;  // not loaded yet: nothing to check against
    for (const auto& f : files)
      for (const auto& r : f.Rules)
        if (r.ID == id) return true;
    return false;
  };
}

// Members are built in the order the header declares them, whatever the order here: the stores and
// the registry come before the services that take them, and cleanerService before it is
// dereferenced for scheduledCleanService. A new member that takes another must be declared after
// it.
App::App(const AppOptions& options)
    : rulesService(registry, detector, configStore, platform::OSKey()),
      scannerService(engine, rulesService, scanStore, configStore),
      cleanerService(services::NewCleanerService(scanStore, configStore)),
      configService(configStore),
      scheduleService(configStore, rulesService, registry, services::LogDir()),
      scheduledCleanService(configStore, scheduleService, scannerService, *cleanerService),
      updateService(updaterOptions(options, configStore)),
      explicitUpdateServer_(!options.UpdateServer.empty()) {
  // The lambdas keep this, which stays valid because an App cannot be copied or moved to another
  // address.
  cleanerService->SetRuleRoots([this](std::string_view rule) { return rulesService.RuleRoots(rule); });
  cleanerService->SetPermanentRules([this] { return services::PermanentRules(registry); });
  // The rule ids a machine policy may name: the catalogue's.
  configStore.SetKnownRules(KnownRuleIds(registry));
  // The configuration service gets the ids as a list, where the store above gets a yes-or-no
  // check. While the registry holds no rules the list is empty, but the store's check accepts any
  // id.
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
  usageService.OnStartup(ctx);
  // A schedule the machine policy sets gets its entries without being asked.
  (void)scheduleService.ApplyPolicySchedule();
  // Only the update service gets the wrapper; the services above were given the shell's own
  // context. A null ctx is passed on unwrapped.
  if (explicitUpdateServer_ && ctx) {
    // Held in a member so that the wrapper lives on after this function returns.
    updateContext_ = std::make_unique<ProductionContext>(ctx);
    ctx = updateContext_.get();
  }
  updateService.Startup(ctx);
}

Status App::Bind(bridge::Bridge& b) {
  using bridge::MakeHandler;
  // A handler that captures one of these references binds to the service itself, not to the local
  // name, so it stays valid after Bind returns. It does need this App to outlive the bridge's last
  // call.
  auto& rs = rulesService;
  auto& ss = scannerService;
  auto& cs = *cleanerService;
  auto& cfg = configService;
  auto& up = updateService;
  auto& sch = scheduleService;
  auto& us = usageService;
  auto& drv = driveService;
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
         // A missing result becomes null for the page, which differs from a present but empty
         // list, sent as [].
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
         // Left-out options count as the defaults, as in StartClean; of them only DeleteForGood is
         // passed to the preview.
         auto p = cs.PreviewClean({ids, options.value_or(services::CleanOptions{}).DeleteForGood});
         if (!p) return Fail(p.error());
         return Json(*p);
       })},
      {"services", "CleanerService", "CancelClean", MakeHandler([&cs]() { cs.CancelClean(); })},
      // The files and folders picked on the Space screen, to the trash.
      {"services", "CleanerService", "TrashPaths",
       MakeHandler([&cs](std::vector<std::string> paths) -> Result<Json> {
         auto r = cs.TrashPaths(paths);
         if (!r) return Fail(r.error());
         return Json(*r);
       })},
      {"services", "CleanerService", "LastClean", MakeHandler([&cs]() { return cs.LastClean(); })},
      {"services", "CleanerService", "OpenTrash", MakeHandler([&cs]() { return cs.OpenTrash(); })},
      {"services", "CleanerService", "UndoClean",
       MakeHandler([&cs](std::string sessionId) { return cs.UndoClean(sessionId); })},
      {"services", "CleanerService", "FreeClean",
       MakeHandler([&cs](std::string sessionId) { return cs.FreeClean(sessionId); })},
      {"services", "CleanerService", "InTrash",
       MakeHandler([&cs]() -> Result<Json> {
         auto t = cs.InTrash();
         if (!t) return Fail(t.error());
         return Json(*t);
       })},
      {"services", "CleanerService", "Sessions",
       MakeHandler([&cs]() -> Result<Json> {
         auto s = cs.Sessions();
         if (!s) return Fail(s.error());
         // An empty list becomes null here, unlike in History, which converts its result as it is.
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
         // A limit of 50 alone is passed on as offset 0, limit 50; an offset of 200 alone as
         // offset 200 with kMaxLogPage as the limit.
         if (!offset && !limit) return cs.SessionLog(sessionId);
         return cs.SessionLog(sessionId, offset.value_or(0),
                              limit.value_or(services::CleanerService::kMaxLogPage));
       })},
      {"services", "ConfigService", "GetConfig", MakeHandler([&cfg]() { return cfg.ConfigForPage(); })},
      {"services", "ConfigService", "SaveConfig",
       MakeHandler([&cfg](Json j) -> Status {
         // Nothing is saved when the JSON does not convert to a configuration; the page gets that
         // error.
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
      // The request's fields as UsageRequest names them, each optional:
      // {"paths","depth","top","olderThanDays","allMounts"}; the report as
      // tidyhawk-cli usage --json prints it.
      {"services", "UsageService", "Usage",
       MakeHandler([&us](std::optional<Json> request) -> Result<Json> {
         services::UsageRequest r;
         // A missing request and a null one both mean the defaults of UsageRequest.
         if (request && !request->is_null()) {
           if (!request->is_object()) return Fail("the usage request must be an object", ErrorKind::kInvalid);
           // value falls back to the given default only for a missing key. A field of the wrong
           // type, such as "depth": "3", throws, and the catch turns that into an invalid-request
           // error for the page.
           try {
             r.Paths = request->value("paths", std::vector<std::string>{});
             // The fallback is the field's present value, so UsageRequest stays the one place that
             // sets the default.
             r.Depth = request->value("depth", r.Depth);
             r.Top = request->value("top", r.Top);
             r.OlderThanDays = request->value("olderThanDays", r.OlderThanDays);
             r.AllMounts = request->value("allMounts", r.AllMounts);
           } catch (const Json::exception& e) {
             return Fail(std::string("bad usage request: ") + e.what(), ErrorKind::kInvalid);
           }
         }
         auto report = us.Usage(r);
         if (!report) return Fail(report.error());
         Json j;
         services::to_json(j, *report);
         return j;
       })},
      {"services", "UsageService", "OpenFolder",
       MakeHandler([&us](std::string path) { return us.OpenFolder(path); })},
      {"services", "ScheduleService", "Status", MakeHandler([&sch]() { return sch.Status(); })},
      {"services", "ScheduleService", "Enable", MakeHandler([&sch](Json request) { return sch.Enable(request); })},
      {"services", "ScheduleService", "Disable", MakeHandler([&sch]() { return sch.Disable(); })},
      {"services", "DriveService", "Drives", MakeHandler([&drv]() { return Json(drv.Drives()); })},
      {"updater", "Service", "CheckForUpdates", MakeHandler([&up]() { return up.CheckForUpdates(); })},
      {"updater", "Service", "GetUpdateInfo", MakeHandler([&up]() { return Json(up.GetUpdateInfo()); })},
      {"updater", "Service", "ApplyUpdate", MakeHandler([&up]() { return up.ApplyUpdate(); })},
      {"updater", "Service", "RestartApp", MakeHandler([&up]() { return up.RestartApp(); })},
      {"updater", "Service", "OpenDownloadPage", MakeHandler([&up]() { up.OpenDownloadPage(); })},
      {"updater", "Service", "GetCurrentVersion", MakeHandler([&up]() { return up.GetCurrentVersion(); })},
  };
  // Stops at the first binding that fails and leaves the earlier ones in place; the programs' main
  // functions then report the error and do not run the shell. The handlers are moved out, so the
  // table serves only this one pass.
  for (auto& e : entries)
    if (auto st = b.Bind(e.module, e.type, e.method, std::move(e.handler)); !st) return st;
  return Ok();
}

std::string StartFailureLine(const Error& err) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the struct passed in, where localtime would use one that other calls can overwrite.
  localtime_r(&now, &local);
  // The format gives 19 characters with a four-digit year, 20 with the closing zero.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return fmt::format("{} Tidyhawk failed to start: {}", stamp, err.message());
}

}  // namespace tidyhawk::app
