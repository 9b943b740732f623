/*
 * Loads rule files from a tree into one shared list and hands out filtered or full copies of it.
 * Loading walks the folders, parses each file, fills in missing categories and only then swaps the
 * finished list in under an exclusive lock. Queries hold a shared lock while they build their
 * copies, so callers keep no reference into the shared list.
 */
#include "rules/registry.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "rules/loader.h"

namespace tidyhawk::rules {
namespace {

std::string joinTreePath(std::string_view dir, std::string_view name) {
  // Yields "x.json", not "./x.json": the embedded tree compares paths exactly and would not find
  // the second form.
  if (dir.empty() || dir == ".") return std::string(name);
  return fmt::format("{}/{}", dir, name);
}

Status walk(const FileTree& tree, const std::string& dir, std::vector<RuleFile>& out) {
  auto entries = tree.List(dir);
  if (!entries) return Fail(entries.error());
  for (const FileTree::Entry& e : *entries) {
    std::string path = joinTreePath(dir, e.Name);
    // Tested before the suffix, so a folder named "x.json" is walked rather than read.
    if (e.IsDir) {
      if (auto st = walk(tree, path, out); !st) return st;
      continue;
    }
    if (!path.ends_with(".json")) continue;
    auto bytes = tree.Read(path);
    if (!bytes) return FailWrap(fmt::format("reading {}", path), bytes.error());
    auto file = ParseRuleFile(*bytes);
    if (!file) return FailWrap(fmt::format("parsing {}", path), file.error());
    // A category given in the file wins over the folder's name.
    if (file->Category.empty()) file->Category = CategoryFromPath(path);
    out.push_back(std::move(*file));
  }
  return Ok();
}

}  // namespace

// For "data/apps/x.json" the folder part is "data/apps", its last component "apps", and the result
// "applications". "data/x.json" gives "data".
std::string CategoryFromPath(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (size_t s = dir.rfind('/'); s != std::string_view::npos) dir.remove_prefix(s + 1);
  if (dir.empty()) dir = ".";  // a file at the tree's top, as a path's folder part
  if (dir == "apps") return "applications";
  if (dir == "core") return "system";
  return std::string(dir);
}

Result<std::vector<RuleFile>> LoadFromFS(const FileTree& tree, std::string_view root) {
  std::vector<RuleFile> files;
  if (auto st = walk(tree, std::string(root), files); !st) return Fail(st.error());
  return files;
}

// The temporary tree lasts until LoadTree returns, which is long enough because the loaded records
// do not refer to it.
Status Registry::Load() { return LoadTree(EmbeddedTree(EmbeddedRuleFiles()), "data"); }

Status Registry::LoadTree(const FileTree& tree, std::string_view root) {
  // Read and parse without the lock; hold it only to swap the list in.
  auto files = LoadFromFS(tree, root);
  if (!files) return Fail(files.error());
  std::unique_lock lock(mu_);
  files_.swap(*files);
  lock.unlock();
  return Ok();  // the old list is released here, outside the lock
}

std::vector<RuleFile> Registry::RulesForOS(std::string_view osKey) const {
  std::shared_lock lock(mu_);
  std::vector<RuleFile> out;
  for (const RuleFile& f : files_) {
    // Fields are copied one by one, so unwanted rules and targets are not copied first. A field
    // added to RuleFile or Rule must be added here too, or it is lost from the result.
    RuleFile copy;
    copy.SchemaVersion = f.SchemaVersion;
    copy.Type = f.Type;
    copy.Category = f.Category;
    copy.App = f.App;
    for (const Rule& r : f.Rules) {
      auto it = r.Targets.find(std::string(osKey));
      // A system listed with no targets counts as absent.
      if (it == r.Targets.end() || it->second.empty()) continue;
      Rule kept;
      kept.ID = r.ID;
      kept.Name = r.Name;
      kept.Description = r.Description;
      kept.Risk = r.Risk;
      kept.Targets.emplace(it->first, it->second);
      kept.Permanent = r.Permanent;
      copy.Rules.push_back(std::move(kept));
    }
    if (!copy.Rules.empty()) out.push_back(std::move(copy));
  }
  return out;
}

std::vector<RuleFile> Registry::AllRuleFiles() const {
  std::shared_lock lock(mu_);
  // The copy is complete before the lock is released.
  return files_;
}

std::vector<RuleFile> Registry::byType(std::string_view type) const {
  std::shared_lock lock(mu_);
  std::vector<RuleFile> out;
  for (const RuleFile& f : files_) {
    if (f.Type == type) out.push_back(f);
  }
  return out;
}

// Takes no lock itself: byType does, and a thread must not lock the same shared_mutex twice.
std::vector<RuleFile> Registry::CoreRules() const { return byType("core"); }
std::vector<RuleFile> Registry::AppRules() const { return byType("app"); }

std::vector<std::string> Registry::Categories() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const RuleFile& f : files_) {
    // A linear search keeps the order of first appearance, which a sorted set would lose.
    if (std::find(out.begin(), out.end(), f.Category) == out.end()) out.push_back(f.Category);
  }
  return out;
}

}  // namespace tidyhawk::rules
