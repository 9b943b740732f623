/*
 * Builds the text that the command line shows: escaped names, counted nouns, painted words and
 * guesses at mistyped ones. The functions work on their arguments alone and share no state.
 * Suggest first looks for a single known word that the typed one begins, then ranks the rest by
 * EditDistance; DidYouMean turns its list into a phrase to append to an error. TerminalSafe must
 * see text before Painted does, since it would escape the colour codes as well.
 */
#include "app/format.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tidyhawk::app {

namespace {

// tolower is undefined for negative values other than EOF, and a plain char from 0x80 up may be
// negative, hence the inner cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool escapedCodePoint(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string TerminalSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      // A length of 0 means no valid sequence starts here. One byte is escaped and decoding is
      // tried again at the next, so a sequence cut after two bytes gives two escapes and valid
      // text after it survives.
      const size_t len = DecodeUtf8(s, i, cp);
      if (len == 0) {
        out += fmt::format("\\x{:02x}", c);
        i++;
      } else {
        if (escapedCodePoint(cp))
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        else
          out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\x{:02x}", c);
        else
          out.push_back(static_cast<char>(c));
    }
    i++;
  }
  return out;
}

std::string ProgramName(std::string_view argv0) {
  const size_t slash = argv0.find_last_of("/\\");
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  // Longer than 4, so that a file named just ".exe" does not end up as an empty name.
  if (argv0.size() > 4) {
    std::string tail(argv0.substr(argv0.size() - 4));
    for (char& c : tail) c = lower(c);
    if (tail == ".exe") argv0.remove_suffix(4);
  }
  return std::string(argv0);
}

std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", GroupDigits(n), n == 1 ? one : many);
}

namespace {

bool startsWithBlind(std::string_view s, std::string_view prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back (for a swap), the last and this one.
  const size_t m = b.size();
  std::vector<size_t> twoBack(m + 1), last(m + 1), row(m + 1);
  // Row zero: j insertions turn an empty a into the first j letters of b.
  for (size_t j = 0; j <= m; j++) last[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    row[0] = i;
    for (size_t j = 1; j <= m; j++) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      // The last two letters of both prefixes match crosswise, so one swap is added to the
      // distance before the pair. For "scna" and "scan" at i = j = 4 that is twoBack[2] + 1 = 1,
      // where substitutions would cost 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        row[j] = std::min(row[j], twoBack[j - 2] + 1);
    }
    // Rotates the rows without copying: the finished row becomes last, last becomes twoBack, and
    // the oldest is reused and overwritten. The result is therefore read from last, which also
    // holds row zero when a is empty.
    std::swap(twoBack, last);
    std::swap(last, row);
  }
  return last[m];
}

std::vector<std::string> Suggest(std::string_view word, const std::vector<std::string>& known) {
  if (word.empty()) return {};
  std::vector<std::string> starting;
  // A prefix wins even beyond the distance limit: "sched" is 3 edits from "schedule" but may have
  // only 2. Several matches say too little, so they fall through to the ranking.
  for (const auto& k : known)
    if (k.size() > word.size() && startsWithBlind(k, word)) starting.push_back(k);
  if (starting.size() == 1) return starting;

  const size_t limit = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
  std::vector<std::pair<size_t, std::string>> near;
  for (const auto& k : known) {
    // The comparison is exact while the distance ignores case, so "Scan" still gets "scan" at
    // distance 0.
    if (k == word) continue;
    const size_t d = EditDistance(word, k);
    if (d <= limit) near.emplace_back(d, k);
  }
  // Stable, so words at equal distance keep the order of known.
  std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (const auto& [d, k] : near) {
    // Repeated words in known are offered once, and the limit of three applies after they are
    // removed.
    if (out.size() == 3 || std::find(out.begin(), out.end(), k) != out.end()) continue;
    out.push_back(k);
  }
  return out;
}

std::string DidYouMean(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return "";
  std::string out = " (did you mean ";
  for (size_t i = 0; i < suggestions.size(); i++) {
    if (i > 0) out += i + 1 == suggestions.size() ? " or " : ", ";
    out += suggestions[i];
  }
  return out + "?)";
}

bool ColorWanted(bool noColorFlag, std::string_view noColorEnv, std::string_view term, bool isTerminal) {
  return !noColorFlag && noColorEnv.empty() && term != "dumb" && isTerminal;
}

std::string Painted(std::string_view text, Paint paint, bool on) {
  if (!on) return std::string(text);
  const char* code = paint == Paint::kBold ? "\033[1m" : paint == Paint::kWarning ? "\033[33m" : "\033[31m";
  return fmt::format("{}{}\033[0m", code, text);
}

}  // namespace tidyhawk::app
