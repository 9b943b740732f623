// tidyhawk-cli exclude: the user's exclusion patterns, kept in the
// configuration file.
#include <algorithm>
#include <cstdio>

#include "app/cli_commands.h"
#include "app/format.h"
#include "scanner/exclusions.h"

namespace tidyhawk::app::cli {

namespace {

void printList(const std::vector<std::string>& patterns, bool json) {
  if (json) {
    std::printf("%s\n", DumpJson(Json{{"exclusions", patterns}}, 2).c_str());
    return;
  }
  if (patterns.empty()) std::printf("no exclusions\n");
  for (const auto& p : patterns) std::printf("%s\n", TerminalSafe(p).c_str());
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
  printList(cfg.Exclusions, json);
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
  const auto cfg = LoadConfigOrSay(store);
  if (!cfg) return kExitRefused;
  printList(cfg->Exclusions, json);
  return kExitOk;
}

}  // namespace tidyhawk::app::cli
