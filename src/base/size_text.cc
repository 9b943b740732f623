#include "base/size_text.h"

#include <fmt/format.h>

namespace tidyhawk {

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // Each unit is chosen from the integer quotient, so a value just under the
  // next unit stays in the smaller one ("1024.0 KB"), as the page shows it.
  int64_t div = 1024;
  int unit = 0;
  while (unit < 3 && bytes / div >= 1024) {
    div *= 1024;
    unit++;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(div), kUnits[unit]);
}

std::string GroupDigits(int64_t n, char separator) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), separator);
    out.insert(out.begin(), *it);
    count++;
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace tidyhawk
