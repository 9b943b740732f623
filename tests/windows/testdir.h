// Scratch folders for the Windows tests: a fresh folder under the system's
// temporary folder, deleted with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <windows.h>

namespace tidyhawk::testing {

class TestDir {
 public:
  TestDir() {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::filesystem::path base = n > 0 ? std::filesystem::path(std::wstring(tmp, n)) : std::filesystem::path(L".");
    std::mt19937_64 gen{std::random_device{}() ^ GetCurrentProcessId()};
    for (;;) {
      path_ = base / ("tidyhawk-test-" + std::to_string(gen() % 1000000000));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TestDir() {
    // Read-only entries would stop remove_all.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path below the folder, in UTF-8 with backslashes.
  std::string str(const std::string& rel = "") const {
    std::filesystem::path p = rel.empty() ? path_ : path_ / std::filesystem::path(rel).make_preferred();
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tidyhawk::testing
