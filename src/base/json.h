// JSON helpers shared by every module that reads or writes JSON.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidyhawk {

using Json = nlohmann::ordered_json;  // keeps keys in insertion order

// Serialises compactly. Invalid UTF-8 in strings (file names may hold it) is
// replaced by U+FFFD instead of throwing.
inline std::string DumpJson(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The message of one of the JSON library's exceptions without its
// "[json.exception.parse_error.101] " tag, so that it reads like ours; any
// other text comes back unchanged.
inline std::string JsonErrorMessage(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace tidyhawk
