#include "match/casefold.h"
#include "match/casefold_internal.h"

#include <cstdint>

#include "base/utf8.h"

namespace tidyhawk::match {

namespace {

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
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
    size_t valid = ValidUtf8Prefix(rest);
    if (valid == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    AppendLowerUnicode(out, rest.substr(0, valid));
    i += valid;
  }
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLower(out, text);
  return out;
}

}  // namespace tidyhawk::match
