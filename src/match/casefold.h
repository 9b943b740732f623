// Lower-casing of patterns and path components for case-insensitive matching.
#pragma once

#include <string>
#include <string_view>

namespace tidyhawk::match {

// Appends the full Unicode lower-case form of `text` to `out`. Pure ASCII text
// (the usual case for cache file names) is lowered byte by byte without any
// allocation beyond `out`'s own growth. Bytes that are not valid UTF-8 are
// copied unchanged. Thread-safe.
void AppendLower(std::string& out, std::string_view text);

// The lower-case form of `text` (see AppendLower).
std::string Lower(std::string_view text);

}  // namespace tidyhawk::match
