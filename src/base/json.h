// JSON helpers shared by every module that reads or writes JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tidyhawk {

using Json = nlohmann::ordered_json;  // keeps keys in insertion order

// Serialises compactly. Invalid UTF-8 in strings (file names may hold it) is
// replaced by U+FFFD instead of throwing.
inline std::string DumpJson(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tidyhawk
