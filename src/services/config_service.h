// The user's settings, for the page.
#pragma once

#include "base/error.h"
#include "base/window_context.h"
#include "config/config.h"

namespace tidyhawk::services {

class ConfigService {
 public:
  explicit ConfigService(const config::Store& store) : store_(store) {}

  void OnStartup(WindowContext* ctx) { ctx_ = ctx; }

  // The settings; fails with the read or parse error when the file exists
  // but cannot be used.
  Result<config::UserConfig> GetConfig() const {
    auto loaded = store_.Load();
    if (loaded.Err) return Fail(*loaded.Err);
    return loaded.Config;
  }

  Status SaveConfig(const config::UserConfig& cfg) const { return store_.Save(cfg); }

 private:
  const config::Store& store_;
  WindowContext* ctx_ = nullptr;  // set once at start-up, not otherwise used
};

}  // namespace tidyhawk::services
