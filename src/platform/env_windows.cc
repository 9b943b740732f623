#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::platform {

PathStyle NativeStyle() { return PathStyle::kWindows; }
std::string OSKey() { return "windows"; }

std::optional<std::string> GetEnv(std::string_view name) {
  // The system compares names without regard to letter case.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wname = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is both "not set" and "set to the empty text".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    // Too small: n is the size needed, terminator included. The variable may
    // grow again between the calls, hence the loop.
    value.assign(n, L'\0');
  }
}

}  // namespace tidyhawk::platform
