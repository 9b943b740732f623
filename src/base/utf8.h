// The one UTF-8 decoder and encoder: glob matching, case folding and the
// text encoders (session log, terminal output) all read UTF-8 through it, so
// they agree on what is valid; text made from other encodings (the Recycle
// Bin's UTF-16 records) is written through AppendUtf8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidyhawk {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The UTF-8 sequence that starts at s[i] (i < s.size()): returns its length
// (1 to 4) and stores its code point in `cp`, or returns 0 when the bytes at
// i are not a valid sequence (bad lead or continuation byte, overlong form,
// surrogate, beyond U+10FFFF, or cut short); `cp` is then unspecified.
inline size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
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

// Length of the longest valid UTF-8 prefix of `s`.
inline size_t ValidUtf8Prefix(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    const size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

// Appends the UTF-8 form of code point cp (at most U+10FFFF, no surrogate).
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tidyhawk
