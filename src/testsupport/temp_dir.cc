/*
 * Makes and removes the scratch folders of tests. A TempDir gets its folder from MakeUniqueDir
 * below TestRoot and hands it to RemoveTree when destroyed; the steps that differ per system are
 * left to the os functions.
 */
#include "testsupport/temp_dir.h"

#include "testsupport/temp_dir_os.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

// Set by CMake: <build folder>/test-tmp.
#ifndef TIDYHAWK_TEST_TMP_ROOT
#error "TIDYHAWK_TEST_TMP_ROOT must name the scratch folder inside the build folder"
#endif

namespace tidyhawk::testsupport {

namespace fs = std::filesystem;

const fs::path& TestRoot() {
  // Worked out once, at the first call; later changes to the variable have no effect.
  static const fs::path root = [] {
    const char* env = std::getenv("TIDYHAWK_TEST_TMPDIR");
    fs::path p = (env && *env) ? fs::path(env) : fs::path(TIDYHAWK_TEST_TMP_ROOT);
    p.make_preferred();
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec || !fs::is_directory(p)) {
      std::fprintf(stderr, "cannot make the test folder %s: %s\n", p.string().c_str(), ec.message().c_str());
      std::abort();
    }
    return p;
  }();
  return root;
}

fs::path MakeUniqueDir(const fs::path& parent, std::string_view prefix) {
  return os::MakeUniqueDir(parent, prefix);
}

void RemoveTree(const fs::path& path) {
  if (path.empty() || std::getenv("TH_KEEP_TEST_DIR")) return;
  // Has to come first: remove_all cannot empty a folder whose rights are gone. The error code
  // below keeps a failed removal from throwing out of ~TempDir.
  os::MakeRemovable(path);
  std::error_code ec;
  fs::remove_all(path, ec);
}

TempDir::TempDir(std::string_view prefix) : path_(MakeUniqueDir(TestRoot(), prefix)) {}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::sub(std::string_view rel) const {
  // rel must be relative, since an absolute one would replace path_ in the join.
  return (path_ / fs::path(rel).make_preferred()).string();
}

void TempDir::file(std::string_view rel, std::size_t size) const {
  const fs::path p = path_ / fs::path(rel).make_preferred();
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so tests could not compare the list unsorted.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tidyhawk::testsupport
