// Which rules the program offers right now, for the page and for scans.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/window_context.h"
#include "config/config.h"
#include "detector/detector.h"
#include "rules/registry.h"

namespace tidyhawk::services {

struct RuleDTO {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Risk;
};

struct CategoryDTO {
  std::string Name;
  std::vector<RuleDTO> Rules;
  std::string AppName;  // empty for system files
  std::string AppID;
};

// A rule of the catalogue with the category of its file.
struct CatalogueRuleDTO {
  std::string ID;
  std::string Name;
  std::string Category;
  std::string Risk;
  std::string Description;
};

// {"id","name","description","risk"}; {"name","rules", "appName"?, "appId"?};
// {"id","name","category","risk","description"}.
void to_json(Json& j, const RuleDTO& r);
void to_json(Json& j, const CategoryDTO& c);
void to_json(Json& j, const CatalogueRuleDTO& r);

// Holds no state of its own and caches nothing: every call works from the
// registry, a fresh detection and, where needed, a fresh read of the
// configuration. Thread-safe.
class RulesService {
 public:
  RulesService(rules::Registry& registry, const detector::AppDetector& detector,
               const config::Store& config, std::string osKey);

  // Stores the context and loads the built-in rules (a failed load leaves the
  // registry empty; the program then offers no rules).
  void OnStartup(WindowContext* ctx);

  // One entry per offered rule file, in offering order; disabled rules
  // included. Never fails.
  std::vector<CategoryDTO> GetCategories() const;
  // The offered rules minus the disabled ones, each with only the running
  // system's targets; nullopt when there are none.
  std::optional<std::vector<rules::Rule>> EnabledRules() const;
  // The same with the disabled rules of settings already read.
  std::optional<std::vector<rules::Rule>> EnabledRules(const config::UserConfig& settings) const;
  // Every rule with a target on this system, whether its application is
  // installed or not and whether disabled or not, each id once (a later file
  // wins), sorted by category, then name, then id. No detection runs.
  std::vector<CatalogueRuleDTO> CatalogueRules() const;
  // Rule id -> category of every offered rule (a later file wins).
  std::map<std::string, std::string> RuleCategories() const;
  // Rule id -> app id of every rule for this system whose file names an
  // application, installed or not (no detection runs).
  std::map<std::string, std::string> RuleApps() const;

  // The folders rule ruleId reaches on this system: its targets' paths,
  // expanded (ones that cannot be are left out); with an empty id, every
  // rule's. Whether installed, disabled or not; no detection runs. What an
  // undo may put back is confined to these.
  std::vector<std::string> RuleRoots(std::string_view ruleId) const;

  const std::string& OSKey() const { return osKey_; }

 private:
  std::vector<rules::RuleFile> detected() const;

  rules::Registry& registry_;
  const detector::AppDetector& detector_;
  const config::Store& config_;
  const std::string osKey_;
  WindowContext* ctx_ = nullptr;  // set once at start-up, not otherwise used
};

}  // namespace tidyhawk::services
