// Sizes and counts as people read them: shared by the command line and the
// desktop notice, and the same as the page shows them.
#pragma once

#include <cstdint>
#include <string>

namespace tidyhawk {

// "0 B", "512 B", "1.5 KB", "1024.0 KB" for 1024*1024-1, "3.2 GB" (binary units).
std::string FormatBytes(int64_t bytes);
// 1234567 -> "1,234,567"; with separator '.', "1.234.567".
std::string GroupDigits(int64_t n, char separator = ',');

}  // namespace tidyhawk
