/*
 * Works out, from a finished scan and a request, what cleaning the requested rules would do, and
 * removes nothing itself. PreviewOf looks up each requested rule's summary, splits its files into
 * trash, deleted for good and left in place, and adds these to the totals. The JSON functions read
 * the request and write the answer.
 */
#include "services/clean_preview.h"

#include <algorithm>
#include <map>

namespace tidyhawk::services {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

void add(Amount& to, const Amount& a) {
  to.Files += a.Files;
  to.Bytes += a.Bytes;
}

}  // namespace

CleanPreview PreviewOf(const scanner::ScanResult& scan, const PreviewRequest& request,
                       const std::set<std::string>& permanent) {
  // Points into scan, so it holds only while scan lives; if two categories list the same rule id,
  // the later one wins.
  std::map<std::string, const scanner::RuleSummary*> found;
  for (const auto& [cat, rules] : scan.Categories)
    for (const auto& s : rules) found[s.RuleID] = &s;
  CleanPreview p;
  for (const auto& id : request.RuleIds) {
    RulePreview rule;
    rule.RuleID = id;
    rule.Permanent = permanent.contains(id);
    rule.NoTrashForGood = contains(request.DeleteForGood, id);
    auto it = found.find(id);
    // An unknown id still gets its row, with Found unset, and adds nothing to the totals.
    if (it == found.end()) {
      p.Rules.push_back(std::move(rule));
      continue;
    }
    const scanner::RuleSummary& s = *it->second;
    rule.Found = true;
    rule.NoTrash = s.NoTrash;
    rule.Kept = s.Kept;
    if (s.Guard) {
      // Its program runs: nothing of it is removed.
      rule.Guard = s.Guard->Message;
      p.Guarded.push_back(s.Guard->Message);
      p.Rules.push_back(std::move(rule));
      continue;
    }
    Amount noTrash;
    for (const auto& g : s.NoTrash) add(noTrash, {g.FileCount, g.TotalSize});
    // FileCount includes the files the trash cannot take. With 3 files of 220 bytes, 1 of 50
    // without trash: asked for good, 3 are removed, 1 of them for good and 2 (170 bytes) to the
    // trash; otherwise 2 are removed and 1 is left.
    rule.Removed = {s.FileCount, s.TotalSize};
    if (rule.NoTrashForGood) {
      if (!rule.Permanent) rule.ForGood = noTrash;
    } else {
      rule.Removed.Files -= noTrash.Files, rule.Removed.Bytes -= noTrash.Bytes;
      rule.Left = noTrash;
    }
    // A permanent rule sends nothing to the trash, and its files stay out of the NoTrashForGood
    // total.
    if (rule.Permanent) {
      rule.ForGood = rule.Removed;
    } else {
      rule.Trash = {rule.Removed.Files - rule.ForGood.Files, rule.Removed.Bytes - rule.ForGood.Bytes};
      add(p.NoTrashForGood, rule.ForGood);
    }
    add(p.Removed, rule.Removed);
    add(p.ForGood, rule.ForGood);
    // Judged by what the scan found, so a rule whose files would all be left is still offered.
    rule.Offered = s.FileCount > 0;
    if (rule.Offered && !contains(p.Offered, id)) {
      p.Offered.push_back(id);
      if (rule.NoTrashForGood && noTrash.Files > 0) p.DeleteForGood.push_back(id);
    }
    p.Rules.push_back(std::move(rule));
  }
  return p;
}

void from_json(const Json& j, PreviewRequest& r) {
  if (!j.is_object()) throw Json::type_error::create(302, "the preview request must be an object", &j);
  // A missing "ruleIds" throws; a missing "deleteForGood" means an empty list.
  r.RuleIds = j.at("ruleIds").get<std::vector<std::string>>();
  r.DeleteForGood = j.contains("deleteForGood") ? j.at("deleteForGood").get<std::vector<std::string>>()
                                                : std::vector<std::string>{};
}

void to_json(Json& j, const Amount& a) { j = Json{{"files", a.Files}, {"bytes", a.Bytes}}; }

void to_json(Json& j, const RulePreview& r) {
  j = Json::object();
  j["ruleId"] = r.RuleID;
  j["found"] = r.Found;
  j["permanent"] = r.Permanent;
  j["offered"] = r.Offered;
  if (!r.Guard.empty()) j["guard"] = r.Guard;
  j["removed"] = r.Removed;
  j["trash"] = r.Trash;
  j["forGood"] = r.ForGood;
  j["left"] = r.Left;
  j["noTrash"] = r.NoTrash;
  j["noTrashGoes"] = r.NoTrashForGood ? "forGood" : "left";
  j["kept"] = r.Kept;
}

void to_json(Json& j, const CleanPreview& p) {
  j = Json::object();
  j["rules"] = p.Rules;
  j["removed"] = p.Removed;
  j["forGood"] = p.ForGood;
  j["noTrashForGood"] = p.NoTrashForGood;
  j["guarded"] = p.Guarded;
  j["offered"] = p.Offered;
  j["options"] = Json{{"deleteForGood", p.DeleteForGood}};
}

}  // namespace tidyhawk::services
