// Helpers for readers of hand-written JSON files (rule files, the guard's
// table): error messages that name the place of a value and what it is.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"

namespace tidyhawk {

// The kind of a JSON value as a message names it: "object", "integer", ...
inline std::string_view JsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// "<where>: expected <want>, got <kind of got>".
inline std::unexpected<Error> JsonTypeError(const std::string& where, std::string_view want, const Json& got) {
  return Fail(fmt::format("{}: expected {}, got {}", where, want, JsonTypeName(got)));
}

// The place of member key below where ("rules[2]" + "id" -> "rules[2].id").
inline std::string JsonMember(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

}  // namespace tidyhawk
