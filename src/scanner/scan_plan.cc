#include "scanner/scan_plan_internal.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/paths.h"
#include "match/casefold.h"
#include "scanner/walker.h"
#include "scanner/walker_internal.h"

namespace tidyhawk::scanner {

using match::Lower;

bool TakesEverything(const rules::Target& t) {
  const std::string p = Lower(t.Pattern);
  if (p != "" && p != "**" && p != "**/*") return false;
  if (t.MinSize > 0) return false;
  auto age = ParseMaxAge(t.MaxAge);
  return !age || age->count() <= 0;
}

bool ScanPlan::HasLater() const { return std::find(Later.begin(), Later.end(), true) != Later.end(); }

ScanPlan PlanScan(const std::vector<rules::Rule>& rules, const std::map<std::string, std::string>& categories,
                  std::string_view osKey, bool sharedWalks) {
  ScanPlan plan;
  auto& tasks = plan.Tasks;
  const std::string key(osKey);
  for (const rules::Rule& rule : rules) {
    auto it = rule.Targets.find(key);
    if (it == rule.Targets.end() || it->second.empty()) continue;
    ScanTask t;
    if (auto c = categories.find(rule.ID); c != categories.end()) t.Category = c->second;
    t.Rule = &rule;
    t.Targets = &it->second;
    tasks.push_back(std::move(t));
  }

  // A target whose folder cannot be expanded to an absolute path (no home
  // folder, an unset variable) is left out, its root empty, and said so in
  // the warnings: it never names a folder below the working folder.
  auto& roots = plan.Roots;
  roots.resize(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i)
    for (const rules::Target& target : *tasks[i].Targets) {
      auto root = platform::ExpandPath(target.Path);
      if (!root)
        plan.Warnings.push_back(
            fmt::format("skipped a folder of rule \"{}\": {}", tasks[i].Rule->ID, root.error().message()));
      roots[i].push_back(root ? std::move(*root) : std::string());
    }

  std::vector<size_t> donors;  // single-target rules that take every file, not below another such
  if (sharedWalks) {
    std::vector<size_t> everything;
    for (size_t i = 0; i < tasks.size(); ++i)
      if (tasks[i].Targets->size() == 1 && !roots[i][0].empty() && TakesEverything(tasks[i].Targets->front()))
        everything.push_back(i);
    for (size_t i : everything) {
      bool nested = false;
      for (size_t j : everything) nested = nested || (j != i && ReachableBelow(roots[i][0], roots[j][0]));
      if (!nested) donors.push_back(i);
    }
  }

  constexpr size_t kNone = ScanPlan::kNone;
  plan.DonorOf.resize(tasks.size());
  plan.Later.assign(tasks.size(), false);
  for (size_t i = 0; i < tasks.size(); ++i) {
    plan.DonorOf[i].assign(roots[i].size(), kNone);
    if (std::find(donors.begin(), donors.end(), i) != donors.end()) continue;
    for (size_t k = 0; k < roots[i].size(); ++k) {
      if (roots[i][k].empty()) continue;
      // A list has no times to test an age against.
      if (auto age = ParseMaxAge((*tasks[i].Targets)[k].MaxAge); age && age->count() > 0) continue;
      size_t best = kNone;
      for (size_t d : donors)
        if (ReachableBelow(roots[i][k], roots[d][0]) && (best == kNone || roots[d][0].size() > roots[best][0].size()))
          best = d;
      plan.DonorOf[i][k] = best;
      plan.Later[i] = plan.Later[i] || best != kNone;
    }
  }
  return plan;
}

}  // namespace tidyhawk::scanner
