// Human-readable sizes, counts and names for the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/size_text.h"

namespace tidyhawk::app {

// FormatBytes ("1.5 KB") and GroupDigits ("1,234,567"), shared with the
// desktop notice.
using tidyhawk::FormatBytes;
using tidyhawk::GroupDigits;

// Text that carries names from the disk (paths, session ids, messages
// naming files), made safe to print on a terminal: control characters are
// shown escaped, never interpreted. C0 controls and DEL become "\n", "\t",
// "\r" or "\x1b"-style escapes; C1 controls (U+0080 to U+009F) and the
// characters that reorder or break lines (U+2028, U+2029, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) become "\u0085"-style escapes; each
// byte that does not start a valid UTF-8 sequence becomes "\xff"-style.
// Everything else, backslashes included, is kept as it is.
std::string TerminalSafe(std::string_view s);

}  // namespace tidyhawk::app
