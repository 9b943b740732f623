// Rule records: what to look for and where, as read from the rule files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidyhawk::rules {

// "safe", "moderate" or "advanced"; any text is accepted when loading.
using RiskLevel = std::string;

// One folder to walk, with the filters a file must pass.
struct Target {
  std::string Path;     // folder in rule notation (see platform::ExpandPath)
  std::string Pattern;  // glob over the path relative to Path; empty = none
  std::string MaxAge;   // "30d" or a duration; empty = no age limit
  int64_t MinSize = 0;  // bytes; 0 = no minimum

  bool operator==(const Target&) const = default;
};

// One check that tells whether an application is installed.
struct Detection {
  std::string Type;   // "path_exists", "which", "program_exists"
  std::string Path;   // empty when absent
  std::string Value;  // empty when absent

  bool operator==(const Detection&) const = default;
};

struct AppInfo {
  std::string Name;
  std::string ID;
  std::vector<rules::Detection> Detection;

  bool operator==(const AppInfo&) const = default;
};

struct Rule {
  std::string ID;
  std::string Name;
  std::string Description;
  RiskLevel Risk;
  std::map<std::string, std::vector<Target>> Targets;  // OS key -> targets
  bool Permanent = false;

  bool operator==(const Rule&) const = default;
};

struct RuleFile {
  std::string SchemaVersion;
  std::string Type;      // "core" or "app"
  std::string Category;  // derived from the folder when empty
  std::optional<AppInfo> App;
  std::vector<Rule> Rules;

  bool operator==(const RuleFile&) const = default;
};

}  // namespace tidyhawk::rules
