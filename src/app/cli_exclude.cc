// tidyhawk-cli exclude: the user's exclusion patterns, kept in the
// configuration file.
#include <algorithm>
#include <cstdio>

#include "app/cli_commands.h"
#include "app/format.h"
#include "scanner/exclusions.h"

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

// Loads, changes and saves; prints the list that was saved.
template <typename Change>
int update(const config::Store& store, bool json, Change change) {
  auto loaded = LoadConfigOrSay(store);
  if (!loaded) return kExitRefused;
  config::UserConfig cfg = std::move(*loaded);
  if (auto st = change(cfg); !st) {
    PrintError(st.error().message());
    return kExitUsage;
  }
  if (auto st = config::CheckKeep(cfg); !st) {
    PrintError(st.error().message());
    return kExitUsage;
  }
  if (auto st = store.Save(cfg); !st) {
    PrintError("could not save the configuration: " + st.error().message());
    return kExitRefused;
  }
  config::ResolveExclusions(cfg);  // as the save wrote them
  printList(cfg, json);
  return kExitOk;
}

}  // namespace

int ExcludeAdd(const config::Store& store, const std::vector<std::string>& patterns, bool json) {
  return update(store, json, [&](config::UserConfig& cfg) -> Status {
    for (const auto& p : patterns) {
      if (auto st = scanner::Exclusions::Check(p); !st) return st;
      if (std::find(cfg.Exclusions.begin(), cfg.Exclusions.end(), p) == cfg.Exclusions.end())
        cfg.Exclusions.push_back(p);
    }
    return Ok();
  });
}

int ExcludeRemove(const config::Store& store, const std::vector<std::string>& patterns, bool json) {
  return update(store, json, [&](config::UserConfig& cfg) -> Status {
    for (const auto& p : patterns) {
      auto it = std::find(cfg.Exclusions.begin(), cfg.Exclusions.end(), p);
      if (it == cfg.Exclusions.end()) return Fail("not an exclusion: " + p + " (see tidyhawk-cli exclude list)");
      cfg.Exclusions.erase(it);
    }
    return Ok();
  });
}

int ExcludeList(const config::Store& store, bool json) {
  auto cfg = LoadConfigOrSay(store);
  if (!cfg) return kExitRefused;
  config::ResolveExclusions(*cfg);  // as a save would write them now
  printList(*cfg, json);
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
