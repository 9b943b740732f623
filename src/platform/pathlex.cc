#include "platform/pathlex.h"

namespace tidyhawk::platform {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

size_t VolumeNameLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
  }
  // UNC: \\host\share
  if (p.size() >= 5 && IsSeparator(p[0], style) && IsSeparator(p[1], style) &&
      !IsSeparator(p[2], style) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !IsSeparator(p[n], style)) n++;
    if (n + 1 < p.size() && !IsSeparator(p[n + 1], style)) {
      n++;
      while (n < p.size() && !IsSeparator(p[n], style)) n++;
      return n;
    }
  }
  return 0;
}

std::string Clean(std::string_view original, PathStyle style) {
  const char sep = Separator(style);
  size_t vol = VolumeNameLength(original, style);
  std::string volume(original.substr(0, vol));
  if (style == PathStyle::kWindows)
    for (char& c : volume)
      if (c == '/') c = '\\';
  std::string_view path = original.substr(vol);
  if (path.empty()) {
    if (vol > 1 && IsSeparator(original[0], style) && IsSeparator(original[1], style)) return volume;
    return volume + ".";
  }
  auto isSep = [&](char c) { return IsSeparator(c, style); };
  const bool rooted = isSep(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r])) {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      r++;
    } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSep(out[w])) w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(path[r]); r++) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

std::string Join(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b, style);
  if (b.empty()) return Clean(a, style);
  std::string joined(a);
  joined.push_back(Separator(style));
  joined.append(b);
  return Clean(joined, style);
}

}  // namespace tidyhawk::platform
