// The user's settings, for the page.
#pragma once

#include <mutex>
#include <string>

#include "base/error.h"
#include "base/window_context.h"
#include "config/config.h"

namespace tidyhawk::services {

class ConfigService {
 public:
  explicit ConfigService(const config::Store& store) : store_(store) {}

  void OnStartup(WindowContext* ctx) { ctx_ = ctx; }

  // The settings, each exclusion with its spelling at its real location as
  // a save would now write it (config::ResolveExclusions); fails with the
  // read or parse error when the file exists but cannot be used.
  Result<config::UserConfig> GetConfig() const {
    auto loaded = store_.Load();
    if (loaded.Err) return Fail(*loaded.Err);
    config::ResolveExclusions(loaded.Config);
    return loaded.Config;
  }

  // Saves the settings; the exclusions' real locations are worked out
  // afresh (config::Store::Save).
  Status SaveConfig(const config::UserConfig& cfg) const {
    std::lock_guard lock(mu_);
    return store_.Save(cfg);
  }

  // Adds the exclusion that keeps path (a full path of this system) or, with
  // wholeFolder, the folder holding it and all below it
  // (scanner::Exclusions::PatternFor), unless the list has it already, and
  // saves. The settings as now saved (as GetConfig gives them). Refuses a
  // path that is not a full one, the top of a volume (itself or as the
  // folder), and settings that cannot be read (the file is left as it is).
  Result<config::UserConfig> KeepPath(const std::string& path, bool wholeFolder) const;

 private:
  const config::Store& store_;
  mutable std::mutex mu_;  // one change of the file at a time
  WindowContext* ctx_ = nullptr;  // set once at start-up, not otherwise used
};

}  // namespace tidyhawk::services
