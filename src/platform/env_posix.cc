#include <cstdlib>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace tidyhawk::platform {

PathStyle NativeStyle() { return PathStyle::kPosix; }
std::string OSKey() { return "linux"; }

std::optional<std::string> GetEnv(std::string_view name) {
  // getenv would cut the name at a NUL or match "A=B" against the entry
  // "A=B=c"; neither names a variable.
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('=') != std::string_view::npos)
    return std::nullopt;
  // getenv is safe to call concurrently as long as nobody calls setenv; the
  // program never changes its own environment after start-up.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tidyhawk::platform
