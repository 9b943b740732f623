#include "platform/paths.h"

#include "platform/pathlex.h"

namespace tidyhawk::platform {

namespace {

std::string expandWindowsVars(std::string_view text, const EnvLookup& env) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (!name.empty())
      if (auto v = env(name)) out.append(*v);
    // Scanning resumes after the inserted value: it is never expanded again.
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string ExpandPath(std::string_view path, PathStyle style, const EnvLookup& env) {
  std::string text(path);
  if (text.size() >= 2 && text[0] == '~' && text[1] == '/') {
    auto home = env(style == PathStyle::kWindows ? "USERPROFILE" : "HOME");
    if (home && !home->empty()) text = Join(*home, text.substr(2), style);
  }
  return expandWindowsVars(text, env);
}

std::string ExpandPath(std::string_view path) {
  return ExpandPath(path, NativeStyle(), [](std::string_view n) { return GetEnv(n); });
}

std::string ConfigDir(PathStyle style, const EnvLookup& env) {
  if (style == PathStyle::kWindows) {
    auto appdata = env("APPDATA");
    return Join(appdata.value_or(""), "tidyhawk", style);
  }
  auto xdg = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return Join(*xdg, "tidyhawk", style);
  auto home = env("HOME");
  if (home && !home->empty()) return Join(Join(*home, ".config", style), "tidyhawk", style);
  return "tidyhawk";
}

std::string ConfigDir() {
  return ConfigDir(NativeStyle(), [](std::string_view n) { return GetEnv(n); });
}

}  // namespace tidyhawk::platform
