#include "platform/pathlex.h"

namespace tidyhawk::platform {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when path starts with prefix (separators matching either kind, letters
// in any case) and the prefix ends at a separator or at the end of path.
bool hasPrefixFold(std::string_view path, std::string_view prefix, PathStyle style) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (IsSeparator(prefix[i], style)) {
      if (!IsSeparator(path[i], style)) return false;
    } else if (upperAscii(prefix[i]) != upperAscii(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || IsSeparator(path[prefix.size()], style);
}

// Length of "\\host\share" starting the search for the two separators at
// prefixLen; the whole path when the share is missing.
size_t uncLength(std::string_view path, size_t prefixLen, PathStyle style) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); i++) {
    if (IsSeparator(path[i], style) && ++count == 2) return i;
  }
  return path.size();
}

}  // namespace

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

size_t VolumeNameLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  auto isSep = [&](char c) { return IsSeparator(c, style); };
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    return 0;
  }
  if (p.empty() || !isSep(p[0])) return 0;
  if (hasPrefixFold(p, "\\\\.\\UNC", style)) return uncLength(p, 8, style);
  if (hasPrefixFold(p, "\\\\.", style) || hasPrefixFold(p, "\\\\?", style) ||
      hasPrefixFold(p, "\\??", style)) {
    // A device path: the component after the prefix (\\.\C:, \\?\pipe)
    // belongs to the volume, so cleaning never removes or crosses it.
    if (p.size() == 3) return 3;
    for (size_t i = 4; i < p.size(); i++)
      if (isSep(p[i])) return i;
    return p.size();
  }
  if (p.size() >= 2 && isSep(p[1])) return uncLength(p, 2, style);
  return 0;
}

bool IsAbsolute(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return !p.empty() && p[0] == '/';
  const size_t vol = VolumeNameLength(p, style);
  if (vol == 0) return false;
  if (vol > 2) return true;  // UNC and device paths
  return p.size() > 2 && IsSeparator(p[2], style);
}

namespace {

// True when cleaning `path` (what follows the volume name) would give it back
// unchanged: single separators of the style's own kind, no "." or ".."
// component, no trailing separator unless it is the root. Most paths a clean
// handles are such, and are then only copied.
bool alreadyClean(std::string_view path, PathStyle style) {
  if (path.empty()) return false;
  if (style == PathStyle::kWindows && path.find('/') != std::string_view::npos) return false;
  const char sep = Separator(style);
  if (path.size() == 1 && path[0] == sep) return true;
  if (path.back() == sep) return false;
  for (size_t i = path[0] == sep ? 1 : 0; i <= path.size();) {
    size_t j = path.find(sep, i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

bool IsClean(std::string_view path, PathStyle style) {
  const size_t vol = VolumeNameLength(path, style);
  return alreadyClean(path.substr(vol), style) &&
         (style != PathStyle::kWindows || path.substr(0, vol).find('/') == std::string_view::npos);
}

std::string Clean(std::string_view original, PathStyle style) {
  if (IsClean(original, style)) return std::string(original);
  const char sep = Separator(style);
  const size_t vol = VolumeNameLength(original, style);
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
  out.reserve(n + 2);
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

  // Cleaning must never turn a relative Windows path into one with a volume:
  // "a\..\c:x" would otherwise become the drive-relative "c:x", and
  // "\a\..\??\c:\x" the device path "\??\c:\x".
  if (style == PathStyle::kWindows && vol == 0 && out != path.substr(0, out.size())) {
    for (char c : out) {
      if (isSep(c)) break;
      if (c == ':') return ".\\" + out;
    }
    if (out.size() >= 3 && isSep(out[0]) && out[1] == '?' && out[2] == '?') return "\\." + out;
  }
  return volume + out;
}

std::string Join(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b, style);
  if (b.empty()) return Clean(a, style);
  std::string joined(a);
  if (style == PathStyle::kWindows) {
    if (IsSeparator(a.back(), style)) {
      // Dropping b's leading separators keeps "\" + "\host" from forming a
      // UNC path out of parts that were not one.
      while (!b.empty() && IsSeparator(b.front(), style)) b.remove_prefix(1);
    } else if (a.back() != ':') {
      // After "C:" nothing is inserted: "C:" + "x" stays relative to the
      // drive's current folder, as the system reads it.
      joined.push_back('\\');
    }
  } else {
    joined.push_back('/');
  }
  joined.append(b);
  return Clean(joined, style);
}


std::string ParentDir(std::string_view path, PathStyle style) {
  const size_t vol = VolumeNameLength(path, style);
  // The common case, without cleaning again.
  if (IsClean(path, style))
    if (auto v = ParentView(path, style)) return std::string(*v);
  std::string volume(path.substr(0, vol));
  if (style == PathStyle::kWindows)
    for (char& c : volume)
      if (c == '/') c = '\\';
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1], style)) i--;
  std::string dir = Clean(path.substr(vol, i - vol), style);
  // A bare UNC share ("\\host\share") is the top of its volume.
  if (dir == "." && vol > 2) return volume;
  return volume + dir;
}

std::optional<std::string_view> ParentView(std::string_view cleanPath, PathStyle style) {
  const size_t vol = VolumeNameLength(cleanPath, style);
  size_t cut = cleanPath.size();
  while (cut > vol && !IsSeparator(cleanPath[cut - 1], style)) cut--;
  if (cut <= vol + 1) return std::nullopt;
  if (style == PathStyle::kWindows && cleanPath.substr(0, vol).find('/') != std::string_view::npos) return std::nullopt;
  return cleanPath.substr(0, cut - 1);
}

std::string JoinWithSeparator(std::string_view dir, std::string_view name, PathStyle style) {
  std::string joined(dir);
  joined.push_back(Separator(style));
  joined.append(name);
  return Clean(joined, style);
}

int PathDepth(std::string_view cleanPath, PathStyle style) {
  const char sep = Separator(style);
  int n = 0;
  for (char c : cleanPath)
    if (c == sep) n++;
  return n;
}

bool IsVolumeTop(std::string_view cleanPath, PathStyle style) {
  return ParentDir(cleanPath, style) == cleanPath;
}

bool IsUnder(std::string_view cleanPath, std::string_view cleanRoot, PathStyle style) {
  return cleanPath.size() > cleanRoot.size() && cleanPath.starts_with(cleanRoot) &&
         cleanPath[cleanRoot.size()] == Separator(style);
}

bool UnderAnyRoot(std::string_view cleanPath, const std::vector<std::string>& cleanRoots,
                  PathStyle style) {
  for (const auto& root : cleanRoots)
    if (IsUnder(cleanPath, root, style)) return true;
  return false;
}

const std::string* InnermostRoot(std::string_view cleanPath,
                                 const std::vector<std::string>& cleanRoots, PathStyle style) {
  const std::string* best = nullptr;
  for (const auto& root : cleanRoots)
    if (IsUnder(cleanPath, root, style) && (!best || root.size() > best->size())) best = &root;
  return best;
}

std::vector<std::string> CleanEach(const std::vector<std::string>& roots, PathStyle style) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& r : roots) out.push_back(Clean(r, style));
  return out;
}

}  // namespace tidyhawk::platform
