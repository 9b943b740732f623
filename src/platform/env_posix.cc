#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace tidyhawk::platform {

PathStyle NativeStyle() { return PathStyle::kPosix; }
std::string OSKey() { return "linux"; }

std::optional<std::string> GetEnv(std::string_view name) {
  // getenv is safe to call concurrently as long as nobody calls setenv; the
  // program never changes its own environment after start-up.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tidyhawk::platform
