#include <windows.h>

#include "match/casefold.h"
#include "match/casefold_internal.h"

namespace tidyhawk::match {

namespace {

std::wstring widen(std::string_view s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

void appendNarrow(std::string& out, const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data() + at, n, nullptr, nullptr);
}

}  // namespace

void AppendLowerUnicode(std::string& out, std::string_view text) {
  std::wstring w = widen(text);
  const int wlen = static_cast<int>(w.size());
  // LCMapStringEx applies the simple mappings, one UTF-16 unit for one, so
  // the result lines up with the input unit by unit.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), wlen, nullptr, 0,
                        nullptr, nullptr, 0);
  if (n <= 0) {
    out.append(text);
    return;
  }
  std::wstring lowered(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), wlen, lowered.data(), n,
                nullptr, nullptr, 0);
  if (n != wlen) {
    appendNarrow(out, lowered.data(), n);
    return;
  }
  // The one full mapping that is not one for one: capital I with dot above
  // lowers to "i" and a combining dot above, as it does on every other
  // system, so a pattern matches the same names everywhere.
  std::wstring full;
  full.reserve(lowered.size() + 1);
  for (size_t i = 0; i < lowered.size(); ++i) {
    if (w[i] == L'\u0130') {
      full += L"i\u0307";
    } else {
      full.push_back(lowered[i]);
    }
  }
  appendNarrow(out, full.data(), static_cast<int>(full.size()));
}

}  // namespace tidyhawk::match
