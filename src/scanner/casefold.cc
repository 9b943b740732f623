#include "scanner/casefold.h"

#include <cstdint>

namespace tidyhawk::scanner {

namespace {

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Length of the longest valid UTF-8 prefix of `s`.
size_t validPrefix(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return i;
    i += len;
  }
  return n;
}

}  // namespace

void AppendLower(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // ASCII run: lowered in place, no allocation.
    size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.append(text.data() + i, j - i);
      for (size_t k = at; k < out.size(); ++k) out[k] = asciiLower(out[k]);
      i = j;
      continue;
    }
    // Non-ASCII: hand the valid stretch (up to the next ASCII byte, so that
    // the platform call stays small) to the platform; copy invalid bytes.
    std::string_view rest = text.substr(i);
    size_t valid = validPrefix(rest);
    if (valid == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    appendLowerUnicode(out, rest.substr(0, valid));
    i += valid;
  }
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLower(out, text);
  return out;
}

}  // namespace tidyhawk::scanner
