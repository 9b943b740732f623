#include "platform/longpath.h"

#include "platform/utf16.h"

namespace tidyhawk::platform {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring SystemPath(std::wstring p) {
  // Short paths keep the system's usual parsing ("/" accepted, "." and ".."
  // resolved); the prefixed form is not parsed at all.
  if (p.size() < 248) return p;
  if (p.size() > 2 && p[1] == L':' && isSeparator(p[2])) {
    for (auto& c : p)
      if (c == L'/') c = L'\\';
    return L"\\\\?\\" + p;
  }
  if (p.size() > 2 && isSeparator(p[0]) && isSeparator(p[1]) && p[2] != L'?' && p[2] != L'.') {
    for (auto& c : p)
      if (c == L'/') c = L'\\';
    return L"\\\\?\\UNC\\" + p.substr(2);
  }
  return p;
}

std::wstring SystemPath(std::string_view path) { return SystemPath(Widen(path)); }

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace tidyhawk::platform
