#include "app/format.h"

#include <fmt/format.h>

namespace tidyhawk::app {

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // Each unit is chosen from the integer quotient, so a value just under the
  // next unit stays in the smaller one ("1024.0 KB"), as the page shows it.
  int64_t div = 1024;
  int unit = 0;
  while (unit < 3 && bytes / div >= 1024) {
    div *= 1024;
    unit++;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(div), kUnits[unit]);
}

std::string GroupDigits(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    count++;
  }
  return n < 0 ? "-" + out : out;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80) and
// its code point, or 0 when it is not one (bad lead or continuation byte,
// overlong form, surrogate, beyond U+10FFFF, or cut short).
size_t utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 1; k < len; k++) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  return len;
}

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
      const size_t len = utf8Sequence(s, i, cp);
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

}  // namespace tidyhawk::app
