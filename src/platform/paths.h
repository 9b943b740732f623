// Path expansion and the program's own folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tidyhawk::platform {

enum class PathStyle { kPosix, kWindows };

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The running system's path style and rule-target key ("linux", "windows").
PathStyle NativeStyle();
std::string OSKey();

// The process environment (case-insensitive names on Windows).
std::optional<std::string> GetEnv(std::string_view name);

// Expands "~/" (home folder) and %VAR% references. Pure: the style and the
// environment are parameters so both styles can be tested anywhere. Never fails.
std::string ExpandPath(std::string_view path, PathStyle style, const EnvLookup& env);
// The same with the running system's style and environment. Thread-safe.
std::string ExpandPath(std::string_view path);

// The configuration folder ("tidyhawk" inside APPDATA on Windows; inside
// $XDG_CONFIG_HOME, else ~/.config, elsewhere). Not created here.
std::string ConfigDir(PathStyle style, const EnvLookup& env);
std::string ConfigDir();

}  // namespace tidyhawk::platform
