// tidyhawk-cli exclude: the user's exclusion patterns, kept in the
// configuration file.
#include <cstdio>

#include "app/cli_commands.h"
#include "app/format.h"
#include "services/config_service.h"

namespace tidyhawk::app::cli {

namespace {

// Each pattern, and beside it where it really leads when a link lies on
// the way (both keep).
void printList(const config::UserConfig& cfg, bool json) {
  if (json) {
    Json out{{"exclusions", cfg.Exclusions}};
    if (!cfg.ExclusionsResolved.empty()) out["exclusions_resolved"] = cfg.ExclusionsResolved;
    std::printf("%s\n", DumpJson(out, 2).c_str());
    return;
  }
  if (cfg.Exclusions.empty()) std::printf("no exclusions\n");
  for (const auto& p : cfg.Exclusions) {
    auto real = cfg.ExclusionsResolved.find(p);
    if (real == cfg.ExclusionsResolved.end())
      std::printf("%s\n", TerminalSafe(p).c_str());
    else
      std::printf("%s\n", TerminalSafe(p + "  (real location: " + real->second + ")").c_str());
  }
}

}  // namespace

int ExcludeAdd(const config::Store& store, const std::vector<std::string>& patterns, bool json) {
  auto saved = services::ConfigService(store).AddExclusions(patterns);
  if (!saved) return SettingsFailed(store, saved.error());
  printList(saved->Settings, json);
  return kExitOk;
}

int ExcludeRemove(const config::Store& store, const std::vector<std::string>& patterns, bool json) {
  auto saved = services::ConfigService(store).RemoveExclusions(patterns);
  if (!saved) return SettingsFailed(store, saved.error());
  printList(saved->Settings, json);
  return kExitOk;
}

int ExcludeList(const config::Store& store, bool json) {
  // Each exclusion resolved as a save would write it now.
  auto cfg = services::ConfigService(store).GetConfig();
  if (!cfg) return SettingsFailed(store, cfg.error());
  printList(*cfg, json);
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
