// The rule registry: loads the rule files once and hands out views of them.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rules/file_tree.h"
#include "rules/rule.h"

namespace tidyhawk::rules {

// Thread-safe: any number of readers may run beside a Load. Every list handed
// out is a new list owned by the caller; readers see either the list before a
// Load or the one after it, never a mixture.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Loads the built-in rule files (the embedded folder "data"). On failure
  // the registry keeps what it had.
  Status Load();
  // The same over any tree, from the folder root inside it.
  Status LoadTree(const FileTree& tree, std::string_view root);

  // The files reduced to the rules that have at least one target for osKey
  // ("linux", "windows"); each kept rule's targets hold only that key. Files
  // left without rules are left out.
  std::vector<RuleFile> RulesForOS(std::string_view osKey) const;
  // Every loaded file, in load order.
  std::vector<RuleFile> AllRuleFiles() const;
  // The files of type "core", and of type "app".
  std::vector<RuleFile> CoreRules() const;
  std::vector<RuleFile> AppRules() const;
  // Each file's category once, in order of first appearance.
  std::vector<std::string> Categories() const;

 private:
  std::vector<RuleFile> byType(std::string_view type) const;

  mutable std::shared_mutex mu_;
  std::vector<RuleFile> files_;  // guarded by mu_
};

// Walks tree from root depth first, each folder's entries in name order, and
// parses every file whose name ends in ".json" (exactly: ".JSON" is skipped).
// A file without a category gets one from its folder (CategoryFromPath).
// Fails with "reading <path>: <cause>" or "parsing <path>: <cause>" for the
// first bad file; an error listing a folder is returned unchanged.
Result<std::vector<RuleFile>> LoadFromFS(const FileTree& tree, std::string_view root);

// The category for a file at path ("/"-separated): the name of the folder
// holding it, except that "apps" gives "applications" and "core" "system".
std::string CategoryFromPath(std::string_view path);

}  // namespace tidyhawk::rules
