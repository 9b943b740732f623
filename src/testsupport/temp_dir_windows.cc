/*
 * Makes a randomly named folder by trying names until one is new, and resets file attributes
 * across a tree so that it can be deleted.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

#include "testsupport/temp_dir_os.h"

namespace tidyhawk::testsupport::os {

namespace fs = std::filesystem;

fs::path MakeUniqueDir(const fs::path& parent, std::string_view prefix) {
  static thread_local std::mt19937_64 gen{std::random_device{}() ^ GetCurrentProcessId()};
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    // sizeof counts the closing zero byte; without it 36 characters remain.
    for (int i = 0; i < 6; ++i) name += kChars[gen() % (sizeof kChars - 1)];
    fs::path p = parent / name;
    std::error_code ec;
    // False with no error means that the name is taken, so another is tried; a real error ends the
    // loop.
    if (fs::create_directory(p, ec)) return p;
    if (ec) break;
  }
  std::fprintf(stderr, "cannot make a test folder in %s\n", parent.string().c_str());
  std::abort();
}

void MakeRemovable(const fs::path& path) {
  std::error_code ec;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace tidyhawk::testsupport::os
