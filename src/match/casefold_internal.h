// The platform part of case folding (casefold_linux.cc, casefold_windows.cc);
// only casefold.cc calls it.
#pragma once

#include <string>
#include <string_view>

namespace tidyhawk::match {

// Appends the lower-case form of `text`, which is valid UTF-8 and holds at
// least one non-ASCII character.
void AppendLowerUnicode(std::string& out, std::string_view text);

}  // namespace tidyhawk::match
