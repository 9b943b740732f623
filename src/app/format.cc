#include "app/format.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tidyhawk::app {

namespace {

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

}  // namespace tidyhawk::app
