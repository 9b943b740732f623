/*
 * Reads a file's modification time through std::filesystem, taking the path as UTF-8 and
 * converting the file clock to time_t; any error yields nullopt.
 */
#include <filesystem>

#include <string>
#include "scanner/keep_internal.h"

namespace tidyhawk::scanner {

std::optional<std::time_t> ModifiedAt(const std::string& path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  if (ec) return std::nullopt;
  const auto sys = std::filesystem::file_time_type::clock::to_sys(when);
  return std::chrono::system_clock::to_time_t(sys);
}

}  // namespace tidyhawk::scanner
