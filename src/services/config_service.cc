#include "services/config_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/pathlex.h"
#include "scanner/exclusions.h"

namespace tidyhawk::services {

Result<config::UserConfig> ConfigService::KeepPath(const std::string& path, bool wholeFolder) const {
  const platform::PathStyle style = platform::NativeStyle();
  const std::string what = wholeFolder ? fmt::format("the folder of \"{}\"", path) : fmt::format("\"{}\"", path);
  auto refuse = [&](std::string_view why) { return Fail(fmt::format("cannot keep {}: {}", what, why)); };
  if (path.find('\0') != std::string::npos) return refuse("the path holds a NUL character");
  if (!platform::IsAbsolute(path, style)) return refuse("not a full path");
  const std::string clean = platform::Clean(path, style);
  if (platform::IsVolumeTop(clean, style)) return refuse("that is the top of a drive, which would keep everything");
  if (wholeFolder && platform::IsVolumeTop(platform::ParentDir(clean, style), style))
    return refuse("its folder is the top of a drive, which would keep everything; keep the file instead");
  const std::string pattern = scanner::Exclusions::PatternFor(clean, wholeFolder, style);
  if (auto st = scanner::Exclusions::Check(pattern); !st) return refuse(st.error().message());

  std::lock_guard lock(mu_);
  auto loaded = store_.Load();
  if (loaded.Err) return FailWrap(fmt::format("cannot keep {}: the settings file cannot be used", what), *loaded.Err);
  config::UserConfig cfg = std::move(loaded.Config);
  if (std::find(cfg.Exclusions.begin(), cfg.Exclusions.end(), pattern) == cfg.Exclusions.end())
    cfg.Exclusions.push_back(pattern);
  if (auto st = config::CheckKeep(cfg); !st) return refuse(st.error().message());
  if (auto st = store_.Save(cfg); !st) return FailWrap(fmt::format("cannot keep {}", what), st.error());
  config::UserConfig saved = cfg.Normalise();
  config::ResolveExclusions(saved);
  return saved;
}

}  // namespace tidyhawk::services
