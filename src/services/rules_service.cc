/*
 * Answers which cleaning rules apply to the running system, how they are grouped and which folders
 * they reach. Some answers come from the registry alone and hold whether or not an application is
 * installed; the others go through detected(), which runs the detection over the registry's files
 * and sorts what it returns. OnStartup has to come first, since it loads the registry that the
 * other calls read. Each answer is built afresh, so two calls can differ when an application was
 * installed in between.
 */
#include "services/rules_service.h"

#include "platform/paths.h"

#include <algorithm>
#include <tuple>

namespace tidyhawk::services {

void to_json(Json& j, const RuleDTO& r) {
  j = Json{{"id", r.ID}, {"name", r.Name}, {"description", r.Description}, {"risk", r.Risk}};
}

void to_json(Json& j, const CategoryDTO& c) {
  j = Json::object();
  j["name"] = c.Name;
  j["rules"] = Json::array();
  for (const auto& r : c.Rules) j["rules"].push_back(r);
  if (!c.AppName.empty()) j["appName"] = c.AppName;
  if (!c.AppID.empty()) j["appId"] = c.AppID;
}

void to_json(Json& j, const CatalogueRuleDTO& r) {
  j = Json{{"id", r.ID}, {"name", r.Name}, {"category", r.Category}, {"risk", r.Risk}, {"description", r.Description}};
}

RulesService::RulesService(rules::Registry& registry, const detector::AppDetector& detector,
                           const config::Store& config, std::string osKey)
    : registry_(registry), detector_(detector), config_(config), osKey_(std::move(osKey)) {}

void RulesService::OnStartup(WindowContext* ctx) {
  ctx_ = ctx;
  (void)registry_.Load();
}

std::vector<rules::RuleFile> RulesService::detected() const {
  auto files = detector_.DetectInstalled(registry_.RulesForOS(osKey_));
  // Orders by category, then by type. The sort is stable, so files equal in both keep the order
  // the detection gave them. RuleCategories lets the last file win for a repeated id, so a change
  // of order here can change its answer.
  std::stable_sort(files.begin(), files.end(), [](const rules::RuleFile& a, const rules::RuleFile& b) {
    if (a.Category != b.Category) return a.Category < b.Category;
    return a.Type < b.Type;
  });
  return files;
}

std::vector<CategoryDTO> RulesService::GetCategories() const {
  std::vector<CategoryDTO> out;
  for (const auto& f : detected()) {
    CategoryDTO c;
    c.Name = f.Category;
    for (const auto& r : f.Rules) c.Rules.push_back({r.ID, r.Name, r.Description, r.Risk});
    if (f.App) {
      c.AppName = f.App->Name;
      c.AppID = f.App->ID;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::vector<rules::Rule>> RulesService::EnabledRules() const {
  // Inside the machine policy, whatever the user's file says.
  auto loaded = config_.LoadEffective();
  return EnabledRules(loaded.Config);
}

std::optional<std::vector<rules::Rule>> RulesService::EnabledRules(const config::UserConfig& settings) const {
  // An id in the settings that matches no offered rule has no effect: the set is only asked about
  // rules that were detected.
  const std::set<std::string> disabled(settings.DisabledRules.begin(), settings.DisabledRules.end());
  std::vector<rules::Rule> out;
  for (const auto& f : detected())
    for (const auto& r : f.Rules)
      if (!disabled.contains(r.ID)) out.push_back(r);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<CatalogueRuleDTO> RulesService::CatalogueRules() const {
  // Keyed by id, so a later file overwrites an earlier one and the id is listed once. The map's id
  // order does not survive the sort below, where the id only breaks ties of category and name.
  std::map<std::string, CatalogueRuleDTO> byId;
  for (const auto& f : registry_.RulesForOS(osKey_))
    for (const auto& r : f.Rules) byId[r.ID] = {r.ID, r.Name, f.Category, r.Risk, r.Description};
  std::vector<CatalogueRuleDTO> out;
  out.reserve(byId.size());
  for (auto& [id, r] : byId) out.push_back(std::move(r));
  std::sort(out.begin(), out.end(), [](const CatalogueRuleDTO& a, const CatalogueRuleDTO& b) {
    return std::tie(a.Category, a.Name, a.ID) < std::tie(b.Category, b.Name, b.ID);
  });
  return out;
}

std::vector<std::string> RulesService::RuleRoots(std::string_view ruleId) const {
  std::vector<std::string> out;
  for (const auto& f : registry_.RulesForOS(osKey_))
    for (const auto& r : f.Rules) {
      // An empty id turns this test off, so the folders of every rule are gathered. Nothing
      // removes duplicates: a folder two targets share is returned twice.
      if (!ruleId.empty() && r.ID != ruleId) continue;
      auto it = r.Targets.find(osKey_);
      if (it == r.Targets.end()) continue;
      for (const auto& t : it->second)
        if (auto root = platform::ExpandPath(t.Path)) out.push_back(std::move(*root));
    }
  return out;
}

std::map<std::string, std::string> RulesService::RuleCategories() const {
  std::map<std::string, std::string> out;
  for (const auto& f : detected())
    for (const auto& r : f.Rules) out[r.ID] = f.Category;
  return out;
}

std::map<std::string, std::string> RulesService::RuleApps() const {
  // Which app a rule belongs to is a fact of its file: no detection needed
  // (the scan has already run it once for the rules it scanned).
  std::map<std::string, std::string> out;
  for (const auto& f : registry_.RulesForOS(osKey_)) {
    if (!f.App) continue;
    for (const auto& r : f.Rules) out[r.ID] = f.App->ID;
  }
  return out;
}

}  // namespace tidyhawk::services
