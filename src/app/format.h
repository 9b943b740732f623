// Human-readable sizes, counts and names for the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The program's name as started, for messages: the base name of argv[0]
// without a final ".exe" ("/usr/bin/tidyhawk-cli" -> "tidyhawk-cli").
std::string ProgramName(std::string_view argv0);

// A count and its noun, singular for one: Count(1, "file", "files") is
// "1 file", Count(1234, "file", "files") "1,234 files".
std::string Count(int64_t n, std::string_view one, std::string_view many);

// The edit distance between a and b, letters compared case-blind: the fewest
// insertions, deletions, substitutions and swaps of two neighbouring letters
// that turn one into the other (Damerau-Levenshtein, each letter edited once).
size_t EditDistance(std::string_view a, std::string_view b);

// What a mistyped word was probably meant to be, from the known words: the
// one known word it starts (case-blind) when only one does, else the known
// words nearest to it (EditDistance) within a distance that grows with its
// length (1 up to 4 letters, 2 up to 8, then 3), nearest first, at most
// three. Empty when nothing is near; never the word itself.
std::vector<std::string> Suggest(std::string_view word, const std::vector<std::string>& known);

// " (did you mean scan?)", " (did you mean thumbnails or thumbnails_big?)",
// or "" when there is nothing to suggest.
std::string DidYouMean(const std::vector<std::string>& suggestions);

// Colour and weight on a terminal (SGR escape codes).
enum class Paint { kBold, kWarning, kError };

// Whether text on a descriptor is painted: never with --no-color
// (noColorFlag), with a non-empty NO_COLOR variable, with TERM=dumb, or when
// the descriptor is not an interactive terminal.
bool ColorWanted(bool noColorFlag, std::string_view noColorEnv, std::string_view term, bool isTerminal);

// text wrapped in the codes of paint when on, else text as it is.
std::string Painted(std::string_view text, Paint paint, bool on);

}  // namespace tidyhawk::app
