// Read-only file trees that rule files are loaded from: the tree built into
// the program, or a folder on disk (for tests and tools).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "base/error.h"

namespace tidyhawk::rules {

// The rule files built into the program, named "data/apps/x.json" etc.
std::span<const EmbeddedFile> EmbeddedRuleFiles();

// Paths inside a tree are relative to its base, with "/" between components
// ("data/apps/x.json"); "." names the base itself. Implementations are
// immutable after construction and safe to use from any thread.
class FileTree {
 public:
  struct Entry {
    std::string Name;  // one component
    bool IsDir = false;
  };

  virtual ~FileTree() = default;

  // The entries of a folder, sorted by name (byte order). Fails (kNotFound)
  // when the folder does not exist or is not a folder.
  virtual Result<std::vector<Entry>> List(std::string_view dir) const = 0;
  // The whole content of a file.
  virtual Result<std::string> Read(std::string_view path) const = 0;
};

// A tree over embedded files. The files' data must outlive the tree.
class EmbeddedTree final : public FileTree {
 public:
  explicit EmbeddedTree(std::span<const EmbeddedFile> files) : files_(files) {}

  Result<std::vector<Entry>> List(std::string_view dir) const override;
  Result<std::string> Read(std::string_view path) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

// A tree over a folder on disk. Links are listed as non-folders, so a walk
// never follows one into another folder; reading a file follows links.
class DiskTree final : public FileTree {
 public:
  explicit DiskTree(std::filesystem::path base) : base_(std::move(base)) {}

  Result<std::vector<Entry>> List(std::string_view dir) const override;
  Result<std::string> Read(std::string_view path) const override;

 private:
  std::filesystem::path resolve(std::string_view path) const;

  std::filesystem::path base_;
};

}  // namespace tidyhawk::rules
