// Path expansion and the program's own folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tidyhawk::platform {

enum class PathStyle { kPosix, kWindows };

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The running system's path style and rule-target key ("linux", "windows").
PathStyle NativeStyle();
std::string OSKey();

// The process environment (case-insensitive names on Windows).
std::optional<std::string> GetEnv(std::string_view name);

// Expands "~/" (the home folder: HOME, or USERPROFILE in the Windows style)
// and %VAR% references. Pure: the style and the environment are parameters so
// both styles can be tested anywhere. The result is always an absolute path:
// nothing ever resolves against the working folder. Fails, naming the cause,
// when the home folder is unset, empty or relative, when a referenced
// variable is unset, when a variable that begins the path is empty or
// relative, or when the expanded path is otherwise not absolute.
Result<std::string> ExpandPath(std::string_view path, PathStyle style, const EnvLookup& env);
// The same with the running system's style and environment. Thread-safe.
Result<std::string> ExpandPath(std::string_view path);

// The configuration folder ("tidyhawk" inside APPDATA on Windows; inside
// $XDG_CONFIG_HOME, else ~/.config, elsewhere). Not created here. Always
// absolute: a relative XDG_CONFIG_HOME is passed over (as the XDG rules say);
// an APPDATA, or a HOME to fall back on, that is unset, empty or relative is
// an error ("cannot find the configuration folder: HOME is not set").
Result<std::string> ConfigDir(PathStyle style, const EnvLookup& env);
Result<std::string> ConfigDir();

}  // namespace tidyhawk::platform
