#include "platform/paths.h"

#include <fmt/format.h>

#include "platform/pathlex.h"

namespace tidyhawk::platform {

namespace {

// The value of `name` when it is an absolute path; otherwise why it is not
// ("HOME is not set").
Result<std::string> absoluteVar(std::string_view name, PathStyle style, const EnvLookup& env) {
  auto value = env(name);
  if (!value) return Fail(fmt::format("{} is not set", name));
  if (value->empty()) return Fail(fmt::format("{} is empty", name));
  if (!IsAbsolute(*value, style)) return Fail(fmt::format("{} is not an absolute path (\"{}\")", name, *value));
  return *value;
}

// `rooted`: the text continues a folder already known (the home folder).
// Sets `substituted` when a variable's value was put in.
Result<std::string> expandWindowsVars(std::string_view text, bool rooted, const EnvLookup& env,
                                      bool& substituted) {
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
    if (!name.empty()) {
      auto value = env(name);
      if (!value) return Fail(fmt::format("{} is not set", name));
      // An empty variable at the start would leave a path that hangs from
      // the current drive's root or the working folder.
      if (!rooted && open == 0 && value->empty()) return Fail(fmt::format("{} is empty", name));
      out.append(*value);
      substituted = true;
    }
    // Scanning resumes after the inserted value: it is never expanded again.
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

Result<std::string> ExpandPath(std::string_view path, PathStyle style, const EnvLookup& env) {
  const bool tilde = path.size() >= 2 && path[0] == '~' && path[1] == '/';
  // The variables of the text as written; the home folder's own value is
  // taken as it is.
  bool substituted = tilde;
  auto expanded = expandWindowsVars(tilde ? path.substr(2) : path, tilde, env, substituted);
  if (!expanded) return FailWrap(fmt::format("cannot expand \"{}\"", path), expanded.error());
  if (tilde) {
    auto home = absoluteVar(style == PathStyle::kWindows ? "USERPROFILE" : "HOME", style, env);
    if (!home) return FailWrap(fmt::format("cannot expand \"{}\"", path), home.error());
    expanded = Join(*home, *expanded, style);
  }
  if (!IsAbsolute(*expanded, style)) {
    if (!substituted) return Fail(fmt::format("cannot use \"{}\": not an absolute path", path));
    return Fail(fmt::format("cannot expand \"{}\": the result \"{}\" is not an absolute path", path, *expanded));
  }
  return expanded;
}

Result<std::string> ExpandPath(std::string_view path) {
  return ExpandPath(path, NativeStyle(), [](std::string_view n) { return GetEnv(n); });
}

Result<std::string> ConfigDir(PathStyle style, const EnvLookup& env) {
  constexpr std::string_view kContext = "cannot find the configuration folder";
  if (style == PathStyle::kWindows) {
    auto appdata = absoluteVar("APPDATA", style, env);
    if (!appdata) return FailWrap(kContext, appdata.error());
    return Join(*appdata, "tidyhawk", style);
  }
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  auto xdg = env("XDG_CONFIG_HOME");
  if (xdg && IsAbsolute(*xdg, style)) return Join(*xdg, "tidyhawk", style);
  auto home = absoluteVar("HOME", style, env);
  if (!home) {
    if (xdg && !xdg->empty())
      return FailWrap(kContext, Error(fmt::format("{}, and XDG_CONFIG_HOME is not an absolute path (\"{}\")",
                                                  home.error().message(), *xdg)));
    return FailWrap(kContext, home.error());
  }
  return Join(Join(*home, ".config", style), "tidyhawk", style);
}

Result<std::string> ConfigDir() {
  return ConfigDir(NativeStyle(), [](std::string_view n) { return GetEnv(n); });
}

}  // namespace tidyhawk::platform
