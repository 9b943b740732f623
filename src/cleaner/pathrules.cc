/*
 * Computes parents, joins, depth and root containment from path text alone, leaving separator and
 * volume parsing to the platform layer. Parent lookup tries a cheap view first and rebuilds the
 * string only when that declines. The containment tests compare raw bytes, so path and roots must
 * be cleaned in the same style beforehand.
 */
#include "cleaner/pathrules.h"

#include "platform/pathlex.h"

namespace tidyhawk::cleaner {

std::string cleanPath(std::string_view path, PathStyle style) {
  return platform::Clean(path, style);
}

std::string parentDir(std::string_view path, PathStyle style) {
  const size_t vol = platform::VolumeNameLength(path, style);
  // The common case, without cleaning again.
  if (platform::IsClean(path, style))
    if (auto v = parentView(path, style)) return std::string(*v);
  std::string volume(path.substr(0, vol));
  if (style == PathStyle::kWindows)
    for (char& c : volume)
      if (c == '/') c = '\\';
  // Stops at the volume's end, so separators inside a UNC prefix are never taken for the cut.
  size_t i = path.size();
  while (i > vol && !platform::IsSeparator(path[i - 1], style)) i--;
  std::string dir = platform::Clean(path.substr(vol, i - vol), style);
  // A bare UNC share ("\\host\share") is the top of its volume.
  if (dir == "." && vol > 2) return volume;
  return volume + dir;
}

std::optional<std::string_view> parentView(std::string_view cleanPath, PathStyle style) {
  const size_t vol = platform::VolumeNameLength(cleanPath, style);
  size_t cut = cleanPath.size();
  while (cut > vol && !platform::IsSeparator(cleanPath[cut - 1], style)) cut--;
  // Cutting here would lose the top separator: "/a" has vol 0 and cut 1, and would give "" instead
  // of "/".
  if (cut <= vol + 1) return std::nullopt;
  // A view cannot rewrite the volume's slashes to backslashes, so parentDir must build that
  // result.
  if (style == PathStyle::kWindows && cleanPath.substr(0, vol).find('/') != std::string_view::npos) return std::nullopt;
  return cleanPath.substr(0, cut - 1);
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string joined(dir);
  joined.push_back(platform::Separator(style));
  joined.append(name);
  return platform::Clean(joined, style);
}

int pathDepth(std::string_view cleanPath, PathStyle style) {
  const char sep = platform::Separator(style);
  int n = 0;
  // Both "/" and "/a" count 1; "/a/b" counts 2.
  for (char c : cleanPath)
    if (c == sep) n++;
  return n;
}

bool isVolumeTop(std::string_view cleanPath, PathStyle style) {
  return parentDir(cleanPath, style) == cleanPath;
}

bool isUnder(std::string_view cleanPath, std::string_view cleanRoot, PathStyle style) {
  // The size test must precede the index; the separator test keeps "/a/bc" out of "/a/b".
  return cleanPath.size() > cleanRoot.size() && cleanPath.starts_with(cleanRoot) &&
         cleanPath[cleanRoot.size()] == platform::Separator(style);
}

bool underAnyRoot(std::string_view cleanPath, const std::vector<std::string>& cleanRoots,
                  PathStyle style) {
  for (const auto& root : cleanRoots)
    if (isUnder(cleanPath, root, style)) return true;
  return false;
}

const std::string* innermostRoot(std::string_view cleanPath,
                                 const std::vector<std::string>& cleanRoots, PathStyle style) {
  const std::string* best = nullptr;
  // Matching roots are all prefixes of one path, so the longest is the deepest; the first of equal
  // duplicates wins. The result points into cleanRoots and must not outlive it.
  for (const auto& root : cleanRoots)
    if (isUnder(cleanPath, root, style) && (!best || root.size() > best->size())) best = &root;
  return best;
}

std::vector<std::string> cleanRoots(const std::vector<std::string>& roots, PathStyle style) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& r : roots) out.push_back(cleanPath(r, style));
  return out;
}

}  // namespace tidyhawk::cleaner
