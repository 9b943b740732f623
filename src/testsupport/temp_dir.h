// Test support: scratch folders. Every one lies below TestRoot(), a folder
// inside the build folder (never the system's temporary folder), and is
// removed with everything in it when the test is done. Linked into test
// binaries only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tidyhawk::testsupport {

// The folder the scratch folders are made in, created on first use:
// TIDYHAWK_TEST_TMPDIR when set, else test-tmp in the build folder.
const std::filesystem::path& TestRoot();

// A new empty folder named <prefix>-<random> inside parent (only its owner
// may enter it on POSIX systems). Aborts the test binary when none can be
// made: no test could do anything useful without it.
std::filesystem::path MakeUniqueDir(const std::filesystem::path& parent, std::string_view prefix);

// Removes path and everything below it, first giving back the rights a test
// took away from its folders (and, on Windows, clearing read-only marks).
// With TH_KEEP_TEST_DIR set nothing is removed, for a look afterwards.
void RemoveTree(const std::filesystem::path& path);

// A folder of one test's own below TestRoot(), removed with RemoveTree when
// the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "th-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder, or a path below it, in the system's own form.
  std::string str() const { return path_.string(); }
  std::string sub(std::string_view rel) const;
  std::string operator/(std::string_view rel) const { return sub(rel); }
  // Writes a file of size bytes at rel, making the folders on its way.
  void file(std::string_view rel, std::size_t size) const;
  // The names of the folder's entries, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace tidyhawk::testsupport
