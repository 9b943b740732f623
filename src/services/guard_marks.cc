#include "services/guard_marks.h"

#include <fmt/format.h>

namespace tidyhawk::services {
namespace {

// The display name of appId in the guard's table (the id when unknown).
std::string appName(const Result<guard::Guard>& guard, std::string_view appId) {
  if (guard) {
    if (const guard::GuardedApp* a = guard->table().Find(appId)) return a->Name;
  }
  return std::string(appId);
}

bool watched(const Result<guard::Guard>& guard, std::string_view appId) {
  if (appId.empty()) return false;
  // Without a guard every application's rules are held back: cleaning under
  // a running program is the harm the guard exists to prevent.
  return !guard || guard->Guards(appId);
}

}  // namespace

Result<guard::Guard> DefaultGuard() { return guard::Guard::BuiltIn(); }

void MarkRunningApps(scanner::Scan& scan, const std::map<std::string, std::string>& ruleApps,
                     const Result<guard::Guard>& guard) {
  if (!scan.Summary) return;
  bool any = false;
  for (const auto& [rule, app] : ruleApps) any = any || watched(guard, app);
  if (!any) return;

  // One listing serves the whole scan.
  Result<std::vector<guard::RunningApp>> running =
      guard ? guard->Running() : Result<std::vector<guard::RunningApp>>(std::unexpected(guard.error()));
  if (!running)
    scan.Summary->Warnings.push_back(fmt::format(
        "cannot tell which programs run ({}): the rules of applications are not offered", running.error().message()));

  for (auto& [category, rules] : scan.Summary->Categories) {
    for (scanner::RuleSummary& s : rules) {
      auto app = ruleApps.find(s.RuleID);
      if (app == ruleApps.end() || !watched(guard, app->second)) continue;
      if (auto files = scan.Files.find(s.RuleID); files != scan.Files.end()) files->second.GuardedApp = app->second;
      std::optional<guard::GuardNotice> notice;
      if (running) {
        notice = guard::NoticeFor(*running, app->second);
      } else {
        const std::string name = appName(guard, app->second);
        notice = guard::GuardNotice{app->second, name, guard::RunningMessage(name)};
      }
      if (!notice) continue;
      s.Guard = scanner::RuleGuard{notice->AppID, notice->AppName, notice->Message};
      scan.Summary->TotalFiles -= s.FileCount;
      scan.Summary->TotalSize -= s.TotalSize;
    }
  }
}

std::optional<std::string> GuardReason(const Result<guard::Guard>& guard, std::string_view appId) {
  if (!watched(guard, appId)) return std::nullopt;
  if (guard) {
    auto notice = guard->Notice(appId);
    if (notice && !*notice) return std::nullopt;
    if (notice) return (*notice)->Message;
  }
  // The programs could not be listed: maybe it runs.
  return guard::RunningMessage(appName(guard, appId));
}

}  // namespace tidyhawk::services
