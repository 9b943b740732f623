#include "trash/recycle_info.h"

#include "base/utf8.h"

namespace tidyhawk::trash {

namespace {

uint64_t readLE(std::string_view b, size_t at, size_t len) {
  uint64_t v = 0;
  for (size_t i = 0; i < len; i++) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// UTF-16LE units up to the first NUL (or count units), as UTF-8; nullopt for
// a lone surrogate or no NUL-free text.
std::optional<std::string> utf16Text(std::string_view b, size_t at, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    char32_t u = static_cast<char32_t>(readLE(b, at + 2 * i, 2));
    if (u == 0) return out;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= count) return std::nullopt;
      const char32_t lo = static_cast<char32_t>(readLE(b, at + 2 * (i + 1), 2));
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // For U+1F600 the units are D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
      // i++ then skips the low half.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i++;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

std::optional<RecycleInfo> ParseRecycleInfo(std::string_view b) {
  if (b.size() < 24) return std::nullopt;
  const uint64_t version = readLE(b, 0, 8);
  RecycleInfo info;
  info.Size = static_cast<int64_t>(readLE(b, 8, 8));
  const uint64_t ft = readLE(b, 16, 8);
  constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 as a FILETIME
  // The subtraction below is unsigned, so an earlier date would wrap to a huge time.
  if (ft < kEpoch) return std::nullopt;
  // A FILETIME counts steps of 100 ns; the division drops the part of a second.
  info.Deleted = static_cast<std::time_t>((ft - kEpoch) / 10000000ULL);
  std::optional<std::string> path;
  if (version == 1) {
    if (b.size() < 24 + 520) return std::nullopt;
    path = utf16Text(b, 24, 260);
  } else if (version == 2) {
    if (b.size() < 28) return std::nullopt;
    const uint64_t len = readLE(b, 24, 4);
    // The length counts the closing NUL: "C:\x" has 5 units and needs 28 + 10 = 38 bytes.
    if (len == 0 || len > 32768 || b.size() < 28 + 2 * len) return std::nullopt;
    path = utf16Text(b, 28, static_cast<size_t>(len));
  } else {
    return std::nullopt;
  }
  if (!path || path->empty()) return std::nullopt;
  info.OriginalPath = std::move(*path);
  return info;
}

std::optional<std::string> BinItemOf(const std::string& recordPath) {
  std::string item = recordPath;
  const size_t slash = item.rfind('\\');
  if (slash == std::string::npos || item.compare(slash + 1, 2, "$I") != 0) return std::nullopt;
  // Only the letter after the $ changes: $IAB12.txt becomes $RAB12.txt.
  item[slash + 2] = 'R';
  return item;
}

}  // namespace tidyhawk::trash
