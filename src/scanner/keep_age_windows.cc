#include <filesystem>

#include <string>
#include "platform/files.h"
#include "scanner/keep_internal.h"

namespace tidyhawk::scanner {

std::optional<std::time_t> ModifiedAt(const std::string& path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  if (ec) return std::nullopt;
  const auto sys = std::filesystem::file_time_type::clock::to_sys(when);
  return std::chrono::system_clock::to_time_t(sys);
}

// An item's age is the deletion time in its $I record.
std::optional<std::time_t> TrashedAt(const std::string& path, const std::vector<std::string>& roots) {
  return BinTrashedAt(path, roots, platform::PathStyle::kWindows,
                      [](const std::string& record) { return platform::ReadWholeFile(record); });
}

}  // namespace tidyhawk::scanner
