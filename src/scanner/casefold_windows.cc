/*
 * Lowers UTF-8 text through the Windows case tables. The text is widened to UTF-16, mapped, and
 * narrowed back onto the end of the caller's string.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "scanner/casefold.h"

namespace tidyhawk::scanner {

namespace {

// The first call only measures. Empty or failed input gives an empty string.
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

void appendLowerUnicode(std::string& out, std::string_view text) {
  std::wstring w = widen(text);
  const int wlen = static_cast<int>(w.size());
  // The invariant locale keeps the result independent of the user's language settings.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), wlen, nullptr, 0,
                        nullptr, nullptr, 0);
  // Without a mapping, the text is appended unchanged, so it is not lost.
  if (n <= 0) {
    out.append(text);
    return;
  }
  std::wstring lowered(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), wlen, lowered.data(), n,
                nullptr, nullptr, 0);
  appendNarrow(out, lowered.data(), n);
}

}  // namespace tidyhawk::scanner
