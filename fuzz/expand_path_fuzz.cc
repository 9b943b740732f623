// ExpandPath with an environment taken from the input. Input: the first byte
// picks the path style; then NAME=VALUE lines up to an empty line; the rest is
// the path.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/pathlex.h"
#include "platform/paths.h"

using namespace tidyhawk::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  PathStyle style = (data[0] & 1) ? PathStyle::kWindows : PathStyle::kPosix;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::map<std::string, std::string, std::less<>> vars;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    if (line.empty()) break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    vars.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
  auto out = ExpandPath(in, style, env);
  auto again = ExpandPath(in, style, env);
  FUZZ_CHECK(out.has_value() == again.has_value() &&
                 (out ? *out == *again : out.error().message() == again.error().message()),
             "expansion is not repeatable");
  // Whatever the input and the environment, nothing relative comes out.
  if (out) FUZZ_CHECK(IsAbsolute(*out, style), "expanded to a relative path");
  if (out && in.find('%') == std::string_view::npos && !in.starts_with("~/"))
    FUZZ_CHECK(*out == in, "a path without references changed");
  if (auto dir = ConfigDir(style, env)) FUZZ_CHECK(IsAbsolute(*dir, style), "a relative configuration folder");
  return 0;
}
